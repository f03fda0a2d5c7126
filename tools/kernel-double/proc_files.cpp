#include "proc_files.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kd {
namespace {

OpenAnswer fixture(const std::string& entry) {
    if (entry == "missing") return {OpenAnswer::Kind::missing, "", -1};
    return {OpenAnswer::Kind::redirect, entry, -1};
}

// The live text in a file of its own that has no name on any file system:
// the program opens it through the double's descriptor, and nothing is left
// behind whichever way the double ends, even by SIGKILL. A fresh file for
// each open: a descriptor still open on an older text keeps that text.
OpenAnswer live_file(const std::string& text) {
    int fd = memfd_create("smp_sched", MFD_CLOEXEC);
    if (fd < 0) return {OpenAnswer::Kind::missing, "", -1};
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            close(fd);
            return {OpenAnswer::Kind::missing, "", -1};
        }
        done += static_cast<size_t>(n);
    }
    std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    return {OpenAnswer::Kind::redirect, path, fd};
}

}  // namespace

ProcFiles::ProcFiles(const Options& options)
    : meminfo_(options.meminfo), smp_(options.smp_sched), reap_offset_(options.reap_offset) {}

OpenAnswer ProcFiles::answer(const std::string& path, const std::vector<pid_t>& traced,
                             const ReapCounts& reaps) {
    if (path == "/proc/meminfo") return meminfo();
    if (path == "/proc/smp_sched") return smp_sched(traced, reaps);
    return {};
}

OpenAnswer ProcFiles::meminfo() {
    if (meminfo_.empty()) return {};
    // One fixture per successive open; the last one serves every open after it.
    size_t at = meminfo_opens_ < meminfo_.size() ? meminfo_opens_ : meminfo_.size() - 1;
    meminfo_opens_ += 1;
    return fixture(meminfo_[at]);
}

OpenAnswer ProcFiles::smp_sched(const std::vector<pid_t>& traced, const ReapCounts& reaps) {
    smp_opens_ += 1;
    if (smp_.empty()) return {};
    if (smp_ != "live") return fixture(smp_);
    // The first reading is the program's baseline: the offset comes after it.
    uint64_t offset = smp_opens_ > 1 ? reap_offset_ : 0;
    return live_file(live_.render(traced, reaps, offset));
}

}  // namespace kd
