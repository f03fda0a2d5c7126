/*
 * Prints what a RunReport holds as plain text for a person to read. print_summary fixes the order
 * of the sections, and each helper writes one of them whole, with the word none when it has
 * nothing to list, so an empty section can be told from one left out. Nothing in the report is
 * changed.
 */
#include "run_report.h"

#include <cinttypes>

#include "calls.h"

namespace kd {
namespace {

void print_open_fds(const RunReport& report, FILE* out) {
    bool any = false;
    for (const ProcessReport& p : report.processes) {
        for (const auto& fd : p.open_fds) {
            // The heading waits for the first descriptor found, since only the end of both loops
            // shows whether there is none.
            if (!any) std::fputs("descriptors left open at exit:\n", out);
            any = true;
            std::fprintf(out, "  pid %d fd %d %s\n", static_cast<int>(p.pid), fd.first, fd.second.c_str());
        }
    }
    if (!any) std::fputs("descriptors left open at exit: none\n", out);
}

void print_unreaped(const RunReport& report, FILE* out) {
    bool any = false;
    for (const ProcessReport& p : report.processes) {
        if (p.unreaped.empty()) continue;
        if (!any) std::fputs("children left unreaped:\n", out);
        any = true;
        std::fprintf(out, "  pid %d:", static_cast<int>(p.pid));
        for (pid_t child : p.unreaped) std::fprintf(out, " %d", static_cast<int>(child));
        std::fputc('\n', out);
    }
    if (!any) std::fputs("children left unreaped: none\n", out);
}

// One line of "name(nr) count" for the calls that `pick` selects.
void print_calls(const RunReport& report, bool (*pick)(long), const char* title, FILE* out) {
    std::fputs(title, out);
    bool any = false;
    for (const auto& entry : report.calls) {
        if (!pick(entry.first)) continue;
        // Calls come out in rising number, as the map keeps them: a count of 2 for call 5 and 1
        // for call 7, named a and b, give " a(5) 2, b(7) 1".
        std::fprintf(out, "%s%s(%ld) %" PRIu64, any ? ", " : " ", call_name(entry.first).c_str(), entry.first,
                     entry.second);
        any = true;
    }
    std::fputs(any ? "\n" : " none\n", out);
}

// Whatever the other two lists leave falls here, so no call number in the report goes unprinted.
bool is_other_call(long nr) { return !is_program_call(nr) && !is_library_call(nr); }

}  // namespace

void print_summary(const RunReport& report, FILE* out) {
    std::fputs("kernel-double summary\n", out);
    if (report.timed_out) std::fputs("timed out: every process the program started was killed\n", out);
    if (report.stopped_by != 0) {
        std::fprintf(out, "stopped by signal %d: every process the program started was killed\n",
                     report.stopped_by);
    }
    std::fprintf(out, "exit status: %d\n", report.exit_status);
    std::fprintf(out, "processes traced: %zu\n", report.processes.size());
    print_open_fds(report, out);
    print_unreaped(report, out);
    print_calls(report, is_program_call, "program calls:", out);
    print_calls(report, is_other_call, "calls outside the twelve:", out);
    print_calls(report, is_library_call, "C library's own calls (start-up, heap, exit):", out);
    std::fprintf(out, "C library's output: %" PRIu64 " writes to descriptors 1 and 2\n",
                 report.output_writes);
}

}  // namespace kd
