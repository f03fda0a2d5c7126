/*
 * Hands the report writer either the given stream or a temporary file that is renamed over the
 * target once writing has succeeded. A guard object deletes the temporary file when an error, a
 * throwing writer included, leaves early. The check against the inputs comes before anything is
 * created.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "log_reader.h"

namespace bench_report {
namespace {

// stat follows links, and device plus inode identify a file under any name. A path that does not
// exist yet matches no input.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Removes the temporary file unless it was put in place.
struct Pending {
    std::string path;
    bool placed = false;
    ~Pending() {
        if (!placed && !path.empty()) unlink(path.c_str());
    }
};

}  // namespace

void write_report(const std::string& path, const std::vector<std::string>& inputs, std::ostream& out,
                  const std::function<void(std::ostream&)>& write) {
    if (path.empty()) {
        write(out);
        return;
    }
    for (const std::string& input : inputs) {
        if (input != "-" && same_file(path, input))
            throw InputError(path + ": is one of the logs read; the report would overwrite it");
    }
    std::filesystem::path target(path);
    std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
    Pending pending;
    // Kept in the target's directory because rename cannot cross file systems; mkstemp fills in
    // the X's in place.
    pending.path = dir + "/." + target.filename().string() + ".XXXXXX";
    int fd = mkstemp(pending.path.data());
    if (fd < 0) {
        std::string reason = std::strerror(errno);
        // No file was created, so the guard must have no name to unlink.
        pending.path.clear();
        throw InputError(path + ": cannot write: " + reason);
    }
    // A report may be read by whoever may read a new file there; mkstemp
    // makes it private.
    mode_t mask = umask(0);
    // umask can only be read by setting it, so this puts the old mask back; 022 gives mode 0644.
    umask(mask);
    int failed = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    close(fd);
    if (failed != 0) throw InputError(path + ": cannot write: " + std::strerror(failed));
    {
        std::ofstream file(pending.path, std::ios::binary | std::ios::trunc);
        write(file);
        // Flushes what is still buffered, so that the check below also sees a failure of the last
        // write.
        file.close();
        if (!file) throw InputError(path + ": cannot write: " + std::strerror(errno));
    }
    if (rename(pending.path.c_str(), path.c_str()) != 0)
        throw InputError(path + ": cannot write: " + std::strerror(errno));
    pending.placed = true;
}

}  // namespace bench_report
