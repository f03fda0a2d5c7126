#include "output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The signals that end a run from its terminal or its caller.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Holds the ending signals back while a temporary file exists: one that
// comes meanwhile is let in, and ends the program, only once the file is
// gone or in place.
struct HeldSignals {
    sigset_t old;
    HeldSignals() {
        sigset_t set = ending_signals();
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
};

// Whether an ending signal came while they were held.
bool ending_signal_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

// Removes the temporary file unless it was put in place.
struct Pending {
    std::string path;
    bool placed = false;
    ~Pending() {
        if (!placed && !path.empty()) unlink(path.c_str());
    }
};

void write_stream(const std::string& path, const std::string& shown,
                  const std::function<void(std::ostream&)>& write) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw InputError(shown + ": cannot write: " + std::strerror(errno));
    write(file);
    file.close();
    if (!file) throw InputError(shown + ": cannot write: " + std::strerror(errno));
}

// Writes a new file beside `target` and renames it over `target` once it
// is complete.
void replace_file(const std::string& target, const std::string& shown,
                  const std::function<void(std::ostream&)>& write) {
    std::filesystem::path at(target);
    std::string dir = at.parent_path().empty() ? "." : at.parent_path().string();
    HeldSignals held;
    Pending pending;
    pending.path = dir + "/." + at.filename().string() + ".XXXXXX";
    int fd = mkstemp(pending.path.data());
    if (fd < 0) {
        std::string reason = std::strerror(errno);
        pending.path.clear();
        throw InputError(shown + ": cannot write: " + reason);
    }
    // A report may be read by whoever may read a new file there; mkstemp
    // makes it private.
    mode_t mask = umask(0);
    umask(mask);
    int failed = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    close(fd);
    if (failed != 0) throw InputError(shown + ": cannot write: " + std::strerror(failed));
    write_stream(pending.path, shown, write);
    // Interrupted: the file is removed and `target` left as it was.
    if (ending_signal_pending()) return;
    if (rename(pending.path.c_str(), target.c_str()) != 0)
        throw InputError(shown + ": cannot write: " + std::strerror(errno));
    pending.placed = true;
}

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
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || S_ISREG(link.st_mode)) {
        replace_file(path, path, write);
        return;
    }
    // A link to a regular file: the file it names is replaced, the link
    // stays. Anything else (a device, a FIFO, a link to one, or to nothing
    // yet) is written through, as a shell's redirection would.
    struct stat named {};
    char resolved[PATH_MAX];
    if (S_ISLNK(link.st_mode) && stat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
        realpath(path.c_str(), resolved) != nullptr) {
        replace_file(resolved, path, write);
        return;
    }
    write_stream(path, path, write);
}

}  // namespace bench_report
