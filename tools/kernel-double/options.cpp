/*
 * Turns the command line into an Options value and tells the caller whether to run, print help or
 * the version, or refuse. parse_options lets getopt_long split the words, hands each option that
 * carries a value to take_option, and takes what is left as the command. Refused words get their
 * message from refusal, refused values from take_option and the parsers it calls, through one
 * shared error string. The scan ends at the first help, version or bad option, so Options may then
 * be only partly filled.
 */
#include "options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "numbers.h"

namespace kd {
namespace {

// getopt_long's codes for the long options, apart from any letter; the one
// short option is -h.
enum OptionCode {
    // Starting at 256 keeps these codes clear of 'h', '?' and ':', and refusal relies on it to
    // tell letters from long options.
    kClockOpt = 256,
    kChildClockOpt,
    kMonotonicOpt,
    kMeminfoOpt,
    kSmpSchedOpt,
    kReapOffsetOpt,
    kFailOpt,
    kTraceOpt,
    kSummaryOpt,
    kTimeoutOpt,
    kProvenanceOpt,
    kHelpOpt,
    kVersionOpt,
};

const option kLongOptions[] = {
    {"clock", required_argument, nullptr, kClockOpt},
    {"child-clock", required_argument, nullptr, kChildClockOpt},
    {"monotonic", required_argument, nullptr, kMonotonicOpt},
    {"meminfo", required_argument, nullptr, kMeminfoOpt},
    {"smp-sched", required_argument, nullptr, kSmpSchedOpt},
    {"reap-offset", required_argument, nullptr, kReapOffsetOpt},
    {"fail", required_argument, nullptr, kFailOpt},
    {"trace", required_argument, nullptr, kTraceOpt},
    {"summary", required_argument, nullptr, kSummaryOpt},
    {"timeout", required_argument, nullptr, kTimeoutOpt},
    {"provenance", no_argument, nullptr, kProvenanceOpt},
    {"help", no_argument, nullptr, kHelpOpt},
    {"version", no_argument, nullptr, kVersionOpt},
    {nullptr, 0, nullptr, 0},
};

// Only joins text: in /tmp, "a/../b" becomes "/tmp/a/../b". When getcwd fails the path stays
// relative.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// A fixture must be there to be read: a wrong name would otherwise look
// like a kernel without the file.
bool check_fixture(const char* option, const std::string& path, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) {
        error = std::string("cannot read ") + option + " file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = std::string(option) + " file " + path + " is a directory";
        return false;
    }
    return true;
}

// `into` is set before the check, so after a failure it holds the refused path.
bool take_fixture(const char* option, const std::string& value, std::string& into, std::string& error) {
    into = absolute(value);
    return check_fixture(option, into, error);
}

// Repeating --meminfo or --fail appends in command-line order; a repeated --trace, --summary,
// --timeout or --reap-offset keeps the last value.
bool take_option(int code, const std::string& value, Options& out, std::string& error) {
    uint64_t n = 0;
    switch (code) {
    case kClockOpt:
    case kChildClockOpt: {
        ClockSetting& setting = code == kClockOpt ? out.clock : out.child_clock;
        if (!parse_clock(value, setting)) {
            error = "bad clock '" + value + "': use real, frozen:V or step:S[:FIRST]";
            return false;
        }
        // Kept apart from the setting so that a child clock given explicitly can be told from one
        // left at its default.
        if (code == kChildClockOpt) out.child_clock_set = true;
        return true;
    }
    case kMonotonicOpt:
        if (value != "tick" && value != "host") {
            error = "bad value '" + value + "' for --monotonic: use tick or host";
            return false;
        }
        out.monotonic_from_ticks = value == "tick";
        return true;
    case kMeminfoOpt:
        // The raw value goes in first: the word "missing" stays as it is, while a file name is
        // replaced in place by its absolute path. A file really called missing has to be given as
        // ./missing.
        out.meminfo.push_back(value);
        return value == "missing" || take_fixture("--meminfo", value, out.meminfo.back(), error);
    case kSmpSchedOpt:
        out.smp_sched = value;
        return value == "missing" || value == "live" ||
               take_fixture("--smp-sched", value, out.smp_sched, error);
    case kFailOpt: {
        FaultRule rule;
        if (!parse_fault(value, rule, error)) return false;
        out.faults.push_back(rule);
        return true;
    }
    case kReapOffsetOpt:
        if (!parse_count(value, UINT64_MAX, n)) {
            error = "bad number '" + value + "' for --reap-offset";
            return false;
        }
        out.reap_offset = n;
        return true;
    case kTimeoutOpt:
        // The alarm takes whole seconds up to the largest unsigned int.
        if (!parse_count(value, UINT_MAX, n)) {
            error = "bad number '" + value + "' for --timeout: use 0 (none) to 4294967295 seconds";
            return false;
        }
        // The cast loses nothing, because parse_count has refused anything above UINT_MAX.
        out.timeout_secs = static_cast<unsigned>(n);
        return true;
    case kTraceOpt: out.trace_path = value; return true;
    case kSummaryOpt: out.summary_path = value; return true;
    }
    // Reached by a code without a case, with `error` left untouched: a new option that takes a
    // value needs a case here besides its code and table row.
    return false;
}

// The name test skips the closing row, whose code 0 would otherwise match the optopt of 0 left by
// an unknown long option.
const option* long_option(int code) {
    for (const option& o : kLongOptions) {
        if (o.name && o.val == code) return &o;
    }
    return nullptr;
}

// What getopt_long could not take ('?' or ':' in `code`), for the message.
// Its optopt tells a short option by its letter, a known long one by its
// code, and an unknown long one by 0 (the word itself is the last taken).
std::string refusal(int code, int argc, char** argv) {
    if (optopt > 0 && optopt < 256) {
        std::string word = std::string("-") + static_cast<char>(optopt);
        return code == ':' ? "option " + word + " needs a value" : "unknown option " + word;
    }
    // A final "--trace" without a value arrives as ':' and "--help=x" as '?', both with the
    // option's own code in optopt.
    if (const option* known = long_option(optopt)) {
        std::string word = std::string("--") + known->name;
        return code == ':' ? "option " + word + " needs a value" : "option " + word + " takes no value";
    }
    // optind has already moved past the refused word: for "--foo=3" as first argument it is 2, so
    // argv[1] is taken and cut to "--foo".
    int at = optind - 1;
    std::string word = at >= 1 && at < argc ? argv[at] : "";
    return "unknown option " + word.substr(0, word.find('='));
}

}  // namespace

Request parse_options(int argc, char** argv, Options& out, std::string& error) {
    // '+': the first word that is not an option is the program, whose own
    // options are its own; ':': a missing value is told apart.
    optind = 0;  // a fresh scan (glibc), for callers that parse more than once
    // Silences getopt_long's own messages, since refusal words them.
    opterr = 0;
    while (true) {
        int code = getopt_long(argc, argv, "+:h", kLongOptions, nullptr);
        if (code == -1) break;
        if (code == 'h' || code == kHelpOpt) return Request::help;
        if (code == kVersionOpt) return Request::version;
        // Has to be handled before take_option: without a value optarg is null, and no std::string
        // may be built from that.
        if (code == kProvenanceOpt) {
            out.provenance = true;
            continue;
        }
        if (code == ':' || code == '?') {
            error = refusal(code, argc, argv);
            return Request::bad;
        }
        if (!take_option(code, optarg, out, error)) return Request::bad;
    }
    // With "--timeout 5 -- ls -l" optind is 4, past the "--", so the command is "ls", "-l".
    for (int i = optind; i < argc; ++i) out.command.push_back(argv[i]);
    // The caller reads command[0] without a check, so Request::run promises at least one word.
    if (out.command.empty()) {
        error = "no program given";
        return Request::bad;
    }
    return Request::run;
}

void print_usage(FILE* out) {
    std::fputs(
        "usage: kernel-double [options] [--] PROGRAM ARGS...\n"
        "  --clock real|frozen:V|step:S[:FIRST]  tick clock of the first process\n"
        "  --child-clock real|frozen:V|step:S[:FIRST]  tick clock of forked processes\n"
        "  --monotonic tick|host     clock_gettime(CLOCK_MONOTONIC) reads the tick clock or the host\n"
        "  --meminfo FILE|missing    answer the next open of /proc/meminfo (repeatable)\n"
        "  --smp-sched missing|live|FILE  answer opens of /proc/smp_sched\n"
        "  --reap-offset N           add N to the live reap counters after the first reading\n"
        "  --fail RULE               inject an answer (repeatable), see README.md\n"
        "  --trace FILE              one JSON line per call\n"
        "  --summary FILE            summary at the end (default: standard error)\n"
        "  --timeout SECS            kill everything after SECS seconds (0: never)\n"
        "  --provenance              a provenance line on standard output before the program starts\n"
        "  -h, --help                this text\n"
        "  --version                 the double's version\n"
        "Options take their value as --opt VALUE or --opt=VALUE; -- ends them.\n",
        out);
}

void print_version(FILE* out) { std::fprintf(out, "kernel-double %s\n", KERNEL_DOUBLE_VERSION); }

}  // namespace kd
