// What an open of the kernel's status files /proc/meminfo and
// /proc/smp_sched sees under the double.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "sched_text.h"

namespace kd {

struct OpenAnswer {
    enum class Kind { pass, missing, redirect };
    Kind kind = Kind::pass;
    std::string path;  // redirect: the file the open should reach instead
    // The double's own descriptor behind `path`, to be closed once the
    // program's open is done; -1 for none.
    int live_fd = -1;
};

class ProcFiles {
public:
    explicit ProcFiles(const Options& options);

    OpenAnswer answer(const std::string& path, const std::vector<pid_t>& traced, const ReapCounts& reaps);

private:
    OpenAnswer meminfo();
    OpenAnswer smp_sched(const std::vector<pid_t>& traced, const ReapCounts& reaps);

    std::vector<std::string> meminfo_;
    size_t meminfo_opens_ = 0;
    std::string smp_;
    uint64_t reap_offset_;
    uint64_t smp_opens_ = 0;
    SchedText live_;
};

}  // namespace kd
