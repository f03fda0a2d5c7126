/*
 * Builds the status text from the host's /proc files and from the reap counts it is handed. render
 * works out each figure afresh; the one thing kept between calls is the table of context switches
 * per process. A process can vanish at any moment, so a file that cannot be read counts as no
 * figure and not as an error.
 */
#include "sched_text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kd {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first match counts. "voluntary_ctxt_switches:" also ends the nonvoluntary label, so this
// relies on the kernel printing the voluntary line first. strtoull skips the tab before the
// number.
uint64_t status_figure(const std::string& status, const std::string& key) {
    size_t at = status.find(key + ":");
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + key.size() + 1, nullptr, 10);
}

// Context switches of `pid` so far; false once the process is gone.
bool context_switches(pid_t pid, uint64_t& out) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    if (status.empty()) return false;
    out = status_figure(status, "voluntary_ctxt_switches") +
          status_figure(status, "nonvoluntary_ctxt_switches");
    return true;
}

// Sum of the host's rescheduling interrupts over all processors.
uint64_t rescheduling_interrupts() {
    std::ifstream in("/proc/interrupts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string label;
        words >> label;
        if (label != "RES:") continue;
        uint64_t sum = 0;
        uint64_t n = 0;
        while (words >> n) sum += n;
        // The loop stopped at the words after the counts: "RES: 10 20 Rescheduling interrupts"
        // gives 30.
        return sum;
    }
    return 0;
}

// The name of `pid` when it is running on processor `cpu`, else "".
std::string running_name(pid_t pid, int cpu) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('(');
    // The name may itself hold spaces and brackets, so it ends at the last ')', and fields are
    // counted only from there.
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::string state;
    fields >> state;  // field 3
    for (int n = 4; n <= 39 && fields >> field; ++n) {
        // Field 39 is the processor the process last ran on.
        if (n < 39) continue;
        if (state == "R" && std::atoi(field.c_str()) == cpu) {
            return stat.substr(open + 1, close - open - 1);
        }
    }
    return "";
}

std::string cpu_name(const std::vector<pid_t>& traced, int cpu) {
    for (pid_t pid : traced) {
        std::string name = running_name(pid, cpu);
        if (!name.empty()) return name;
    }
    // No traced process was found there; the host may still be running others.
    return "idle";
}

}  // namespace

uint64_t SchedText::total_switches(const std::vector<pid_t>& traced) {
    for (pid_t pid : traced) {
        uint64_t n = 0;
        if (context_switches(pid, n)) switches_[pid] = n;
    }
    uint64_t sum = 0;
    // Processes that have gone keep their last figure, so the total does not drop when one exits:
    // 40 from a gone process and 5 from a live one make 45.
    for (const auto& entry : switches_) sum += entry.second;
    return sum;
}

std::string SchedText::render(const std::vector<pid_t>& traced, const ReapCounts& reaps, uint64_t offset) {
    std::ostringstream text;
    text << "syscall_waitpid_reaped_nohang " << reaps.nohang + offset << "\n"
         << "syscall_waitpid_reaped " << reaps.blocking + offset << "\n"
         << "schedule_switches " << total_switches(traced) << "\n"
         << "resched_ipi_hits " << rescheduling_interrupts() << "\n"
         << "cpu0_current_name " << cpu_name(traced, 0) << "\n"
         << "cpu1_current_name " << cpu_name(traced, 1) << "\n";
    return text.str();
}

}  // namespace kd
