#include "options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kd {
namespace {

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

bool parse_count(const std::string& text, uint64_t& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool take_option(const std::string& name, const std::string& value, Options& out,
                 std::string& error) {
    if (name == "--clock" || name == "--child-clock") {
        ClockSetting& setting = name == "--clock" ? out.clock : out.child_clock;
        if (!parse_clock(value, setting)) {
            error = "bad clock '" + value + "': use real, frozen:V or step:S[:FIRST]";
            return false;
        }
        if (name == "--child-clock") out.child_clock_set = true;
        return true;
    }
    if (name == "--monotonic") {
        if (value != "tick" && value != "host") {
            error = "bad value '" + value + "' for --monotonic: use tick or host";
            return false;
        }
        out.monotonic_from_ticks = value == "tick";
        return true;
    }
    if (name == "--meminfo") {
        out.meminfo.push_back(value == "missing" ? value : absolute(value));
        return true;
    }
    if (name == "--smp-sched") {
        bool word = value == "missing" || value == "live";
        out.smp_sched = word ? value : absolute(value);
        return true;
    }
    if (name == "--fail") {
        FaultRule rule;
        if (!parse_fault(value, rule, error)) return false;
        out.faults.push_back(rule);
        return true;
    }
    uint64_t n = 0;
    if (name == "--reap-offset" || name == "--timeout") {
        if (!parse_count(value, n)) {
            error = "bad number '" + value + "' for " + name;
            return false;
        }
        if (name == "--reap-offset") out.reap_offset = n;
        else out.timeout_secs = static_cast<unsigned>(n);
        return true;
    }
    if (name == "--trace") {
        out.trace_path = value;
        return true;
    }
    if (name == "--summary") {
        out.summary_path = value;
        return true;
    }
    error = "unknown option " + name;
    return false;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& out, std::string& error) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") break;
        if (i + 1 >= argc) {
            error = "option " + word + " needs a value";
            return false;
        }
        if (!take_option(word, argv[i + 1], out, error)) return false;
        ++i;
    }
    for (++i; i < argc; ++i) out.command.push_back(argv[i]);
    if (out.command.empty()) {
        error = "no program given after --";
        return false;
    }
    return true;
}

void print_usage() {
    std::fputs(
        "usage: kernel-double [options] -- PROGRAM ARGS...\n"
        "  --clock real|frozen:V|step:S[:FIRST]  tick clock of the first process\n"
        "  --child-clock real|frozen:V|step:S[:FIRST]  tick clock of forked processes\n"
        "  --monotonic tick|host     clock_gettime(CLOCK_MONOTONIC) reads the tick clock or the host\n"
        "  --meminfo FILE|missing    answer the next open of /proc/meminfo (repeatable)\n"
        "  --smp-sched missing|live|FILE  answer opens of /proc/smp_sched\n"
        "  --reap-offset N           add N to the live reap counters after the first reading\n"
        "  --fail RULE               inject an answer (repeatable), see README.md\n"
        "  --trace FILE              one JSON line per call\n"
        "  --summary FILE            summary at the end (default: standard error)\n"
        "  --timeout SECS            kill everything after SECS seconds\n",
        stderr);
}

}  // namespace kd
