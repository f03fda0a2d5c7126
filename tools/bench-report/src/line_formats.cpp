/*
 * Holds four constant tables, of line shapes, figures, benchmarks and provenance keys, and the
 * small functions that search them or read their notation. The tables refer to one another by
 * plain strings: a figure's tag, kind and field name a row and a placeholder of the line table, so
 * a rename has to be made in each place. The line parser cuts every pattern with pattern_pieces
 * and keeps pointers to the rows. Each table is a function-local static, built on its first use
 * and constant from then on, so these pointers stay good and no order of calls is needed.
 */
#include "line_formats.h"

namespace bench_report {

// The parser tries the rows from top to bottom and takes the first that fits, so where two
// patterns could fit the same line, the earlier row wins. Literal text is compared character for
// character: the two blanks in the disk line "read  file=" have to stay as they are printed.
const std::vector<LineFormat>& line_formats() {
    // A failure that can be the first line of its benchmark.
    constexpr unsigned kFailedFirst = kFailure | kStartsBenchmark;
    // Rows are filled by position and the members left out at the end take the defaults of
    // LineFormat. A row that sets `spoils` but names no work therefore writes nullptr for `work`
    // first, as the two sync-failed rows do. The names in `work`, and the field in `failures`, are
    // placeholder names, not the text printed before the value: disk-stress prints "read=" twice
    // but stores the second value as read_total.
    static const std::vector<LineFormat> formats = {
        {"warning", "ramfs", kStartsRun,
         "[bench] warning: '{file:s}' is on RAMFS (/tmp), this consumes RAM and may look like a leak"},

        {"cpu", "loop", kStartsBenchmark,
         "[bench][cpu] iterations={iterations:u} elapsed={elapsed:u:ms}ms throughput={throughput:f:Mops/s} Mops/s sink={sink:u}",
         "iterations"},

        {"ram", "memcpy", kStartsBenchmark,
         "[bench][ram] memcpy size={size:u:MiB}MiB loops={loops:i} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s",
         "size loops"},
        {"ram", "memset", 0,
         "[bench][ram] memset size={size:u:MiB}MiB loops={loops:i} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s",
         "size loops"},
        {"ram", "alloc-failed", kFailedFirst, "[bench][ram] alloc failed ({size:u:MiB} MiB x2)"},

        {"disk", "write", kStartsBenchmark,
         "[bench][disk] write file={file:s} size={size:u:MiB}MiB bs={bs:i:B} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s",
         "size bs"},
        {"disk", "read", 0,
         "[bench][disk] read  file={file:s} size={size:u:MiB}MiB bs={bs:i:B} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s",
         "size bs"},
        // Right after the write line: the sync that ended the write span failed.
        {"disk", "sync-failed", kFailure, "[bench][disk] sync failed", nullptr, "write"},
        {"disk", "alloc-failed", kFailedFirst, "[bench][disk] alloc failed bs={bs:i:B}"},
        {"disk", "open-write-failed", kFailedFirst, "[bench][disk] open write failed: {file:s}"},
        {"disk", "write-failed", kFailedFirst, "[bench][disk] write failed at {at:u:B} bytes"},
        {"disk", "open-read-failed", kFailure, "[bench][disk] open read failed: {file:s}"},
        {"disk", "read-error", kFailure, "[bench][disk] read error at {at:u:B} bytes"},
        {"disk", "cleanup-warning", kFailure, "[bench][disk] cleanup warning: could not remove {file:s}"},

        {"disk-stress", "setup", kStartsBenchmark,
         "[bench][disk-stress] files={files:i} iters={iters:i} fsize={fsize:u:KiB}KiB bs={bs:i:B} elapsed={elapsed:u:ms}ms",
         "files iters fsize bs"},
        // The program prints "read" twice on this line: first the rate, then
        // the amount read back. The amount is stored as read_total.
        {"disk-stress", "rates", 0,
         "[bench][disk-stress] write={write:f:MiB/s} MiB/s read={read:f:MiB/s} MiB/s written={written:u:MiB}MiB read={read_total:u:MiB}MiB"},
        {"disk-stress", "errors", kCounter,
         "[bench][disk-stress] errors open={open:i} write={write:i} read={read:i} verify={verify:i} unlink={unlink:i}"},
        // After the errors line, only when some file's sync failed: the rates
        // line before that and the setup line share the one span.
        {"disk-stress", "sync-failed", kFailure, "[bench][disk-stress] sync failed files={files:i}", nullptr,
         "rates", "errors", "files"},
        {"disk-stress", "alloc-failed", kFailedFirst, "[bench][disk-stress] alloc failed"},

        {"smp", "start", kStartsBenchmark,
         "[bench][smp] workers={workers:i} started={started:i} duration={duration:i:s}s report={report:i:ms}ms",
         "workers duration"},
        {"smp", "progress", 0,
         "[bench][smp] progress done={done:i}/{started:i} switches={switches:u} ipi_hits={ipi_hits:u} cpu0={cpu0:s} cpu1={cpu1:s}"},
        {"smp", "timeout", kFailure, "[bench][smp] timeout waiting workers; forcing stop"},
        {"smp", "complete", 0, "[bench][smp] complete workers={workers:i} elapsed={elapsed:u:ms}ms"},

        {"ram-delta", "delta", kClosesRun | kMemoryDelta,
         "[bench][ram-delta] before={before:u:kB} kB after={after:u:kB} kB delta={delta:i:kB} kB"},
        {"ram-delta", "unavailable", kClosesRun | kFailure,
         "[bench][ram-delta] unavailable (cannot read /proc/meminfo)"},
#ifdef BENCH_REPORT_MADE_UP_LINE
        // A line no bench.elf prints, in a test build only: it shows that a
        // line entered here alone is parsed, summarised and matched by the
        // LAVA job's patterns.
        {"cpu", "spin", 0,
         "[bench][cpu] spin rounds={rounds:u} elapsed={elapsed:u:ms}ms rate={rate:f:Mops/s} Mops/s",
         "rounds"},
#endif
    };
    return formats;
}

// Walks the pattern from one '{' to the next, pushing the text before it and then the placeholder.
// It relies on every '{' having its '}' and on a colon after each name, which holds for every row
// of the table. "elapsed={elapsed:u:ms}ms" gives the literal "elapsed=", the placeholder elapsed
// of type u with unit ms, and the literal "ms".
std::vector<PatternPiece> pattern_pieces(const std::string& pattern) {
    std::vector<PatternPiece> pieces;
    size_t at = 0;
    while (at < pattern.size()) {
        size_t open = pattern.find('{', at);
        // A placeholder right at `at` has no text before it, so no empty literal is pushed.
        // Without another '{', `open` is npos, which also differs from `at`: the rest of the
        // pattern becomes the last literal and the loop ends below.
        if (open != at) {
            PatternPiece literal;
            literal.literal = pattern.substr(at, open == std::string::npos ? std::string::npos : open - at);
            pieces.push_back(literal);
        }
        if (open == std::string::npos) break;
        size_t close = pattern.find('}', open);
        const std::string body = pattern.substr(open + 1, close - open - 1);
        size_t c1 = body.find(':');
        // For the body "elapsed:u:ms" c1 is 7 and c2 is 9, so the type is the one character
        // between them and the unit starts at 10. For "file:s" there is no second colon: c2 is
        // npos, the type runs to the end of the body and has_unit stays false.
        size_t c2 = body.find(':', c1 + 1);
        PatternPiece p;
        p.placeholder = true;
        p.name = body.substr(0, c1);
        p.type = body.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        p.has_unit = c2 != std::string::npos;
        if (p.has_unit) p.unit = body.substr(c2 + 1);
        pieces.push_back(p);
        // Goes on just past the '}'. The unit inside the braces only describes the value; the same
        // letters printed behind it belong to the next literal, which is why the patterns write
        // "{elapsed:u:ms}ms".
        at = close + 1;
    }
    return pieces;
}

// Splits at blanks: "size loops" gives size and loops. A null `work` never enters the loop and
// gives an empty list.
std::vector<std::string> LineFormat::work_fields() const {
    std::vector<std::string> names;
    std::string name;
    for (const char* c = work; c != nullptr && *c != '\0'; ++c) {
        if (*c != ' ') {
            name += *c;
            continue;
        }
        // Skips the empty name that a leading or doubled blank would make.
        if (!name.empty()) names.push_back(name);
        name.clear();
    }
    // The last name has no blank behind it, so it is still pending when the loop ends.
    if (!name.empty()) names.push_back(name);
    return names;
}

// Needs both tag and kind, since kinds repeat between tags: alloc-failed exists for ram, disk and
// disk-stress. The pointer returned is into the constant table, so the caller must not free it.
const LineFormat* line_format(const std::string& tag, const std::string& kind) {
    for (const LineFormat& f : line_formats()) {
        if (tag == f.tag && kind == f.kind) return &f;
    }
    return nullptr;
}

// The check comes first because a line that fits no pattern can still carry a tag, read from its
// brackets. A record that has its format pointer, as parse_line sets it on a match, is answered
// without a search; one without it is looked up by tag and kind.
const LineFormat* format_of(const Record& r) {
    if (!r.parsed()) return nullptr;
    return r.format != nullptr ? r.format : line_format(r.tag, r.kind);
}

// The tag of the lines that close a run.
const std::string& closing_tag() {
    // Worked out once, from the first row with kClosesRun, which gives "ram-delta". Later rows
    // with that role are not looked at, so they all have to share its tag.
    static const std::string tag = [] {
        for (const LineFormat& f : line_formats()) {
            if (f.has(kClosesRun)) return std::string(f.tag);
        }
        return std::string();
    }();
    return tag;
}

// Goes by the tag alone, so a line such as "[bench][ram-delta] garbled", which the parser tags
// ram-delta though no pattern fits it, ends the run too.
bool closes_run(const std::string& tag) { return tag == closing_tag(); }

const std::string& closing_head() {
    static const std::string head = "[bench][" + closing_tag() + "]";
    return head;
}

// Each row ties a name to one placeholder of the line table, and `span` has to be spelled exactly
// like the name of another row, or of the row itself. "disk-stress write" reads `write` from the
// rates line, is timed by "disk-stress elapsed" from the setup line, and takes its work (files,
// iters, fsize, bs) from setup as well, because the rates row names none.
const std::vector<FigureFormat>& figure_formats() {
    static const std::vector<FigureFormat> figures = {
        {"cpu throughput", "cpu", "loop", "throughput", Better::higher, "cpu elapsed", "loop"},
        {"cpu elapsed", "cpu", "loop", "elapsed", Better::lower, "cpu elapsed", "loop"},
#ifdef BENCH_REPORT_MADE_UP_LINE
        {"cpu spin rate", "cpu", "spin", "rate", Better::higher, "cpu spin elapsed", "spin"},
        {"cpu spin elapsed", "cpu", "spin", "elapsed", Better::lower, "cpu spin elapsed", "spin"},
#endif
        {"ram memcpy throughput", "ram", "memcpy", "throughput", Better::higher, "ram memcpy elapsed",
         "memcpy"},
        {"ram memcpy elapsed", "ram", "memcpy", "elapsed", Better::lower, "ram memcpy elapsed", "memcpy"},
        {"ram memset throughput", "ram", "memset", "throughput", Better::higher, "ram memset elapsed",
         "memset"},
        {"ram memset elapsed", "ram", "memset", "elapsed", Better::lower, "ram memset elapsed", "memset"},
        {"disk write throughput", "disk", "write", "throughput", Better::higher, "disk write elapsed",
         "write"},
        {"disk write elapsed", "disk", "write", "elapsed", Better::lower, "disk write elapsed", "write"},
        {"disk read throughput", "disk", "read", "throughput", Better::higher, "disk read elapsed", "read"},
        {"disk read elapsed", "disk", "read", "elapsed", Better::lower, "disk read elapsed", "read"},
        // Both rates divide by the one span of the setup line before them.
        {"disk-stress write", "disk-stress", "rates", "write", Better::higher, "disk-stress elapsed",
         "setup"},
        {"disk-stress read", "disk-stress", "rates", "read", Better::higher, "disk-stress elapsed", "setup"},
        {"disk-stress elapsed", "disk-stress", "setup", "elapsed", Better::lower, "disk-stress elapsed",
         "setup"},
        {"smp elapsed", "smp", "complete", "elapsed", Better::lower, "smp elapsed", "start"},
        {"smp switches", "smp", "progress", "switches", Better::none, "", "start", true},
        {"smp ipi_hits", "smp", "progress", "ipi_hits", Better::none, "", "start", true},
    };
    return figures;
}

// The tags are those of the line table. Its warning and ram-delta lines belong to the run as a
// whole and have no entry here.
const std::vector<BenchmarkFormat>& benchmark_formats() {
    static const std::vector<BenchmarkFormat> benchmarks = {
        {"cpu", true}, {"ram", true}, {"disk", true}, {"disk-stress", true}, {"smp", false},
    };
    return benchmarks;
}

const std::vector<ProvenanceKey>& provenance_keys() {
    // The kernel is what a comparison is about, and a tree's options file
    // is the kernel's choice. The time, the boot's token, a job's number and
    // device, the host's state and bench.elf's path (its hash decides)
    // differ between any two boots.
    using S = KeyScope;
    // Only rows with an option named after the scope can have a tree's choice taken out of them;
    // the trailing true marks those where the option adds to the value. With a command line "a b
    // c" to which --append added "c", "a b" is left to compare, while --cpus drops the whole
    // value.
    static const std::vector<ProvenanceKey> keys = {
        {"format", nullptr, S::run_own},
        {"tool", "tool", S::setup},
        {"side", nullptr, S::run_own},
        {"run", nullptr, S::run_own},
        {"guest", "guest", S::setup},
        {"kernel", nullptr, S::kernel},
        {"kernel.path", "kernel", S::kernel},
        {"kernel.release", "kernel release", S::kernel},
        {"kernel.size", "kernel size (bytes)", S::kernel},
        {"kernel.sha256", "kernel sha256", S::kernel},
        {"cmdline", "command line", S::setup, "--append", true},
        {"accel", "accelerator", S::setup},
        {"clock", "clock", S::setup},
        {"qemu_options", "QEMU options", S::setup},
        {"qemu", "QEMU", S::setup},
        {"cpus", "CPUs", S::setup, "--cpus"},
        {"mem_mb", "memory (MiB)", S::setup, "--mem"},
        {"disk.device", "disk device", S::setup, "--disk-device"},
        {"disk.options", "disk options", S::setup, "--disk-opt", true},
        {"disk.size", "disk size (bytes)", S::setup, "--disk-size"},
        {"bench_elf.path", "bench.elf", S::run_own},
        {"bench_elf.sha256", "bench.elf sha256", S::setup},
        {"bench_args", "bench.elf arguments", S::setup},
        {"options_file", nullptr, S::kernel},
        {"job.id", "LAVA job", S::run_own},
        {"job.device", "LAVA device", S::run_own},
        {"job.device_type", "LAVA device type", S::setup},
        {"job.lab", "LAVA lab", S::setup},
        {"time", "time", S::run_own},
        {"token", nullptr, S::run_own},
        {"host", nullptr, S::run_own},
    };
    return keys;
}

// The switch has no default, so compilers that check enum switches can point out a scope added
// without a name here.
const char* scope_name(KeyScope s) {
    switch (s) {
    case KeyScope::run_own: return "run";
    case KeyScope::setup: return "setup";
    case KeyScope::kernel: return "kernel";
    }
    // Reached only by a value that is none of the enumerators; it also gives the function a result
    // on every path.
    return "run";
}

}  // namespace bench_report
