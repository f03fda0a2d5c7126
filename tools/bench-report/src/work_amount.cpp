#include "work_amount.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace bench_report {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
// The marker of an amount that no argument or rate tells.
constexpr char kUnknownMark = '?';

// A size field bench.elf rounds: the line it is on, its option, the
// option's default, the unit it is printed in, and the least the
// benchmark makes of it.
struct RoundedSize {
    const char* tag;
    const char* kind;
    const char* field;
    const char* option;
    std::uint64_t default_bytes;
    std::uint64_t unit;
    std::uint64_t least;  // 0: the line's block size is the least
};

const RoundedSize kRoundedSizes[] = {
    {"disk", "write", "size", "--size", 32 * kMiB, kMiB, 0},
    {"disk", "read", "size", "--size", 32 * kMiB, kMiB, 0},
    {"disk-stress", "setup", "fsize", "--fsize", 64 * kKiB, kKiB, 4096},
};

const RoundedSize* rounded_size(const Record& r, const Field& f) {
    for (const RoundedSize& s : kRoundedSizes) {
        if (r.tag == s.tag && r.kind == s.kind && f.name == s.field) return &s;
    }
    return nullptr;
}

// bench.elf's reading of a size word: digits, then K, M or G for powers of
// two; the fallback for a word that starts with no digit or gives 0. Its
// arithmetic wraps as the program's does.
std::uint64_t parse_size(const std::string& word, std::uint64_t fallback) {
    std::uint64_t v = 0;
    size_t at = 0;
    while (at < word.size() && word[at] >= '0' && word[at] <= '9') v = v * 10 + (word[at++] - '0');
    if (at == 0 || v == 0) return fallback;
    char unit = at < word.size() ? word[at] : '\0';
    if (unit == 'K' || unit == 'k') return v << 10;
    if (unit == 'M' || unit == 'm') return v << 20;
    if (unit == 'G' || unit == 'g') return v << 30;
    return v;
}

// The value of a size option as bench.elf's scan of its words leaves it:
// the mode word first, then options each with the next word as its value
// (a value option as the last word is none). False for a help word, which
// runs nothing.
bool size_from_args(const std::vector<std::string>& args, const RoundedSize& s, std::uint64_t& bytes) {
    static const char* const kValueOptions[] = {"--file",  "--size",    "--bs",   "--files", "--iters",
                                                "--fsize", "--workers", "--secs", "--report"};
    bytes = s.default_bytes;
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& w = args[k];
        if (w == "--keep") continue;
        if (w == "-h" || w == "--help") return false;
        if (k + 1 == args.size()) break;
        for (const char* option : kValueOptions) {
            if (w != option) continue;
            ++k;
            if (w == s.option) bytes = parse_size(args[k], bytes);
            break;
        }
    }
    return true;
}

std::string amount_text(const std::string& name, std::uint64_t bytes) {
    if (bytes % kMiB == 0) return name + "=" + std::to_string(bytes / kMiB) + "MiB";
    if (bytes % kKiB == 0) return name + "=" + std::to_string(bytes / kKiB) + "KiB";
    return name + "=" + std::to_string(bytes) + "B";
}

bool numeric_field(const Record& r, const char* name, double& value) {
    const Field* f = r.field(name);
    if (f == nullptr || !f->numeric) return false;
    value = f->value;
    return true;
}

}  // namespace

void narrow(ByteBounds& into, const ByteBounds& by) {
    if (!by.told) return;
    into.low = into.told ? std::max(into.low, by.low) : by.low;
    into.high = into.told ? std::min(into.high, by.high) : by.high;
    into.told = true;
}

bool size_from_arguments(const Record& r, const Field& f, const std::vector<std::string>* bench_args,
                         const std::string& printed, std::string& text) {
    const RoundedSize* s = rounded_size(r, f);
    std::uint64_t bytes = 0;
    if (s == nullptr || !f.whole || f.negative || bench_args == nullptr ||
        !size_from_args(*bench_args, *s, bytes))
        return false;
    double bs = 0.0;
    std::uint64_t least = s->least;
    if (least == 0 && numeric_field(r, "bs", bs) && bs > 0.0) least = static_cast<std::uint64_t>(bs);
    bytes = std::max(bytes, least);
    // Arguments that do not give the printed size are another run's.
    if (bytes / s->unit != f.magnitude) return false;
    text = bytes % s->unit == 0 ? printed : amount_text(f.name, bytes);
    return true;
}

// bench.elf computes a disk line's rate from its printed span, so only the
// rate's two decimals blur the amount: half a hundredth of a MiB/s over the
// span, and a byte for the arithmetic.
ByteBounds rate_bounds(const Record& r, const Field& f) {
    ByteBounds b;
    const RoundedSize* s = rounded_size(r, f);
    double rate = 0.0, ms = 0.0;
    if (s == nullptr || !f.whole || f.negative || !numeric_field(r, "throughput", rate) ||
        !numeric_field(r, "elapsed", ms) || rate <= 0.0 || ms <= 0.0)
        return b;
    double seconds = ms / 1000.0;
    double estimate = rate * seconds * static_cast<double>(kMiB);
    double tolerance = 0.005 * seconds * static_cast<double>(kMiB) + 1.0;
    double printed_bytes = static_cast<double>(f.magnitude * s->unit);
    b.low = std::max(estimate - tolerance, printed_bytes);
    b.high = std::min(estimate + tolerance, printed_bytes + static_cast<double>(s->unit) - 1.0);
    b.told = true;
    return b;
}

std::string bounded_size_text(const Record& r, const Field& f, const ByteBounds& b,
                              const std::string& printed) {
    const RoundedSize* s = rounded_size(r, f);
    if (s == nullptr || !f.whole || f.negative) return printed;
    std::string unknown = printed + kUnknownMark;
    // A size printed as 0 is rounded for sure: bench.elf never moves 0 bytes.
    if (!b.told || b.low > b.high) return f.magnitude == 0 ? unknown : printed;
    std::uint64_t printed_bytes = f.magnitude * s->unit;
    // A whole number of the unit that the rate allows: nothing more to tell.
    if (f.magnitude > 0 && b.low <= static_cast<double>(printed_bytes)) return printed;
    double first = std::ceil(b.low / kKiB), last = std::floor(b.high / kKiB);
    if (first != last) return unknown;
    return amount_text(f.name, static_cast<std::uint64_t>(first) * kKiB);
}

std::string size_field_text(const Record& r, const Field& f, const std::vector<std::string>* bench_args,
                            const std::string& printed) {
    std::string text;
    if (size_from_arguments(r, f, bench_args, printed, text)) return text;
    return bounded_size_text(r, f, rate_bounds(r, f), printed);
}

namespace {

// The whole number a work gives a field, as in "files=64"; false when it has none.
bool work_count(const std::string& work, const std::string& name, std::uint64_t& value) {
    size_t at = work.rfind(" " + name + "=") != std::string::npos ? work.rfind(" " + name + "=") + 1 : 0;
    if (work.compare(at, name.size() + 1, name + "=") != 0) return false;
    at += name.size() + 1;
    size_t end = at;
    while (end < work.size() && work[end] >= '0' && work[end] <= '9') ++end;
    if (end == at || end - at > 15) return false;
    value = std::stoull(work.substr(at, end - at));
    return true;
}

}  // namespace

std::string stress_work_text(const std::string& work, double write_mib_s, double elapsed_ms) {
    std::uint64_t files = 0, iters = 0, fsize_kib = 0;
    if (!work_count(work, "files", files) || !work_count(work, "iters", iters) ||
        !work_count(work, "fsize", fsize_kib) ||
        work.find(" fsize=" + std::to_string(fsize_kib) + "KiB") == std::string::npos)
        return work;
    if (files == 0 || iters == 0 || write_mib_s <= 0.0 || elapsed_ms <= 0.0) return work;
    double per_file = static_cast<double>(files * iters);
    double seconds = elapsed_ms / 1000.0;
    double estimate = write_mib_s * seconds * static_cast<double>(kMiB) / per_file;
    double tolerance = (0.005 * seconds * static_cast<double>(kMiB) + 1.0) / per_file;
    if (std::fabs(estimate - static_cast<double>(fsize_kib * kKiB)) <= tolerance) return work;
    std::string printed = "fsize=" + std::to_string(fsize_kib) + "KiB";
    size_t at = work.find(" " + printed) + 1;
    return work.substr(0, at + printed.size()) + kUnknownMark + work.substr(at + printed.size());
}

bool work_known(const std::string& work) {
    size_t at = 0;
    while ((at = work.find(kUnknownMark, at)) != std::string::npos) {
        ++at;
        if (at == work.size() || work[at] == ' ' || work[at] == ';') return false;
    }
    return true;
}

}  // namespace bench_report
