// kernel-double: runs a program under ptrace in the Varnel kernel's place.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "options.h"
#include "output_file.h"
#include "proc_files.h"
#include "run_report.h"
#include "trace_log.h"
#include "tracer.h"

namespace {

// The double's own failures: a bad command line, a trace or summary it
// could not write, a program it could not start under trace.
constexpr int kOwnFailure = 2;

// The signal that ends the run early: SIGALRM for the timeout, or the
// SIGTERM, SIGINT or SIGHUP the double was sent.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

void catch_signal(int sig) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait loop must see the signal
    sigaction(sig, &action, nullptr);
}

void catch_stop_signals(unsigned timeout_secs) {
    catch_signal(SIGTERM);
    catch_signal(SIGINT);
    catch_signal(SIGHUP);
    if (timeout_secs == 0) return;
    catch_signal(SIGALRM);
    alarm(timeout_secs);
}

// The summary as text; false, with errno set, when there is no memory to
// make it in, which must count as a summary not written.
bool summary_text(const kd::RunReport& report, std::string& text) {
    char* made = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&made, &size);
    if (!out) return false;
    kd::print_summary(report, out);
    bool whole = std::fclose(out) == 0;
    if (whole) text.assign(made, size);
    std::free(made);
    return whole;
}

// Standard error is the double's own, shared with whoever started it; a file
// given by name may be a FIFO whose reader stalls, and is written as the
// trace is. Returns false, with `error` set, when the summary could not be
// written.
bool write_summary(const kd::RunReport& report, const std::string& path, std::string& error) {
    std::string text;
    if (!summary_text(report, text)) {
        error = std::strerror(errno);
        return false;
    }
    if (path.empty()) {
        bool written = std::fputs(text.c_str(), stderr) >= 0 && std::fflush(stderr) == 0;
        if (!written) error = std::strerror(errno);
        return written;
    }
    kd::OutputFile out(stop_signal);
    bool written = out.open(path) && out.write(text.data(), text.size());
    written = out.close() && written;
    if (!written) error = out.error();
    return written;
}

// bench-report reads this line as the provenance of the run that follows:
// captures made under the double are judged with the double's own drift
// allowance, and their times tell whether the sides were interleaved.
bool write_provenance() {
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (!gmtime_r(&now, &utc) || std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return false;
    return std::printf("[bench-meta] provenance {\"format\":1,\"tool\":\"kernel-double\",\"time\":\"%s\"}\n",
                       when) > 0 &&
           std::fflush(stdout) == 0;
}

int on_bad_command_line(const std::string& error) {
    std::fprintf(stderr, "kernel-double: %s\n", error.c_str());
    kd::print_usage(stderr);
    return kOwnFailure;
}

// Killed by a signal the double was sent: it ends by the same signal, as
// the program would have, once everything is cleaned up and written.
void end_by(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
    kd::Options options;
    std::string error;
    kd::Request request = kd::parse_options(argc, argv, options, error);
    if (request == kd::Request::bad) return on_bad_command_line(error);
    if (request == kd::Request::help) kd::print_usage(stdout);
    if (request == kd::Request::version) kd::print_version(stdout);
    if (request != kd::Request::run) return std::fflush(stdout) == 0 ? 0 : kOwnFailure;

    // The timeout runs from here, before anything is opened: an open of a
    // FIFO waits for its reader, and that wait must end with the run too.
    // A reader that has gone is a failed write, not the end of the double.
    catch_stop_signals(options.timeout_secs);
    signal(SIGPIPE, SIG_IGN);
    kd::TraceLog log(stop_signal);
    if (!log.open(options.trace_path)) {
        std::fprintf(stderr, "kernel-double: cannot write %s: %s\n", options.trace_path.c_str(),
                     log.error().c_str());
        if (stop_signal != 0 && stop_signal != SIGALRM) end_by(stop_signal);
        return kOwnFailure;
    }
    if (options.provenance && !write_provenance()) {
        std::fprintf(stderr, "kernel-double: cannot write the provenance line: %s\n", std::strerror(errno));
        return kOwnFailure;
    }
    kd::ProcFiles files(options);
    kd::Tracer tracer(options, log, files);
    if (!tracer.start(options.command)) {
        std::fprintf(stderr, "kernel-double: cannot start %s under trace\n", options.command[0].c_str());
        return kOwnFailure;
    }
    tracer.run(stop_signal);
    const kd::RunReport& report = tracer.report();
    bool written = log.finish();
    if (!write_summary(report, options.summary_path, error)) {
        std::fprintf(stderr, "kernel-double: cannot write the summary %s: %s\n",
                     options.summary_path.empty() ? "to standard error" : options.summary_path.c_str(),
                     error.c_str());
        written = false;
    }
    if (report.stopped_by != 0) end_by(report.stopped_by);
    if (written) return report.exit_status;
    std::fprintf(stderr, "kernel-double: the program's exit status was %d\n", report.exit_status);
    return kOwnFailure;
}
