// kernel-double: runs a program under ptrace in the Varnel kernel's place.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "options.h"
#include "proc_files.h"
#include "run_report.h"
#include "trace_log.h"
#include "tracer.h"

namespace {

volatile sig_atomic_t timed_out = 0;

void on_alarm(int) { timed_out = 1; }

void arm_timeout(unsigned secs) {
    if (secs == 0) return;
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait loop must see the alarm
    sigaction(SIGALRM, &action, nullptr);
    alarm(secs);
}

bool write_summary(const kd::RunReport& report, const std::string& path) {
    if (path.empty()) {
        kd::print_summary(report, stderr);
        return true;
    }
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    kd::print_summary(report, out);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    kd::Options options;
    std::string error;
    if (!kd::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "kernel-double: %s\n", error.c_str());
        kd::print_usage();
        return 2;
    }
    kd::TraceLog log;
    if (!log.open(options.trace_path)) {
        std::fprintf(stderr, "kernel-double: cannot write %s\n", options.trace_path.c_str());
        return 2;
    }
    kd::ProcFiles files(options);
    if (!files.ready()) {
        std::fprintf(stderr, "kernel-double: cannot make a directory for the live status text\n");
        return 2;
    }
    kd::Tracer tracer(options, log, files);
    if (!tracer.start(options.command)) {
        std::fprintf(stderr, "kernel-double: cannot start %s\n", options.command[0].c_str());
        return 2;
    }
    arm_timeout(options.timeout_secs);
    tracer.run(timed_out);
    if (!write_summary(tracer.report(), options.summary_path)) {
        std::fprintf(stderr, "kernel-double: cannot write %s\n", options.summary_path.c_str());
    }
    return tracer.report().exit_status;
}
