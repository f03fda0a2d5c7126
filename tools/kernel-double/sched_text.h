// Live text of /proc/smp_sched, built from what the double sees of the
// traced processes and of the host.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kd {

struct ReapCounts {
    uint64_t nohang = 0;    // successful waits with WNOHANG
    uint64_t blocking = 0;  // successful waits without it
};

class SchedText {
public:
    // One "key value" line per figure; `offset` is added to both reap counts.
    std::string render(const std::vector<pid_t>& traced, const ReapCounts& reaps, uint64_t offset);

private:
    uint64_t total_switches(const std::vector<pid_t>& traced);

    std::map<pid_t, uint64_t> switches_;  // last figure seen for each process
};

}  // namespace kd
