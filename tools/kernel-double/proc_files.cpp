#include "proc_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kd {
namespace {

OpenAnswer fixture(const std::string& entry) {
    if (entry == "missing") return {OpenAnswer::Kind::missing, ""};
    return {OpenAnswer::Kind::redirect, entry};
}

std::string temp_root() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

ProcFiles::ProcFiles(const Options& options)
    : meminfo_(options.meminfo), smp_(options.smp_sched), reap_offset_(options.reap_offset) {
    if (smp_ != "live") return;
    std::string pattern = temp_root() + "/kernel-double.XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        ready_ = false;
        return;
    }
    dir_ = pattern;
}

ProcFiles::~ProcFiles() {
    if (dir_.empty()) return;
    std::remove((dir_ + "/smp_sched").c_str());
    rmdir(dir_.c_str());
}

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
    if (!write_live(live_.render(traced, reaps, offset))) return {OpenAnswer::Kind::missing, ""};
    return {OpenAnswer::Kind::redirect, dir_ + "/smp_sched"};
}

bool ProcFiles::write_live(const std::string& text) {
    // A fresh file each time: a descriptor still open on the old text keeps it.
    std::string next = dir_ + "/smp_sched.next";
    FILE* f = std::fopen(next.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(next.c_str(), (dir_ + "/smp_sched").c_str()) == 0;
}

}  // namespace kd
