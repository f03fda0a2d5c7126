#include "drift.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <vector>

namespace bench_report {
namespace {

using Json = nlohmann::ordered_json;

// The allowance a span needs between captures of one build made apart,
// in percent, per kind of capture: the shift of the typical span that
// back-to-back A/A captures of 5 and 10 runs a side showed beyond what the
// same runs interleaved show (the 95th percentiles, the noise's taken out
// in quadrature), at least 3 %, rounded up (docs/compare-drift.md). The
// kernel double's column is the largest back-to-back change of those
// windows, the noise left in: the host's episodes of load stretch the
// double's spans 2 to 6 times for seconds at a time, and with its 95th
// percentiles its A/A pairs back to back exceeded the level. Runs the
// double marked as its own (`kernel-double --provenance`) take that
// column: its disk spans drift far more than native ones. Runs without
// provenance are taken as native, so that the double's width never hides
// a native slowdown; unmarked captures under the double want interleaving
// or --drift. KVM guests could not be measured here (KVM hangs on this
// host) and take the TCG guest's column; so do LAVA jobs, whose devices
// here are the same TCG guests booted through the lab, not measured on
// their own.
struct DriftDefaults {
    const char* span;  // the span figure; for the memory delta's rows, the mode
    double native;
    double kernel_double;
    double tcg_guest;
    double lava_job;
};

const DriftDefaults kDefaults[] = {
    {"cpu elapsed", 11.0, 18.0, 7.0, 7.0},
    {"ram memcpy elapsed", 6.0, 33.0, 3.0, 3.0},
    {"ram memset elapsed", 3.0, 32.0, 4.0, 4.0},
    {"disk write elapsed", 9.0, 100.0, 7.0, 7.0},
    {"disk read elapsed", 3.0, 316.0, 3.0, 3.0},
    {"disk-stress elapsed", 63.0, 88.0, 105.0, 105.0},
    // smp's span ends at its deadline; it drifts as the cpu loop does.
    {"smp elapsed", 11.0, 18.0, 7.0, 7.0},
};

// The memory delta's allowance per mode, in kB, measured alike on the
// change of the delta that compare's own test estimates (odd runs left
// out), the largest of the series measured. Natively and under the double
// the delta is the host's free memory, which the host's other work moves
// the more the longer a run lasts: by hundreds of MiB over an `all` run,
// tens over a `disk` run. The modes not measured take the largest.
const DriftDefaults kMemoryDefaults[] = {
    {"all", 470000.0, 500000.0, 520.0, 520.0},
    {"cpu", 80000.0, 250000.0, 520.0, 520.0},
    {"disk", 30000.0, 65000.0, 520.0, 520.0},
};

// The figure a span has no row for gets the largest of its kind.
constexpr const char* kWidest = "disk write elapsed";

double column(const DriftDefaults& d, CaptureKind kind) {
    switch (kind) {
    case CaptureKind::exact: return 0.0;
    case CaptureKind::native: return d.native;
    case CaptureKind::kernel_double: return d.kernel_double;
    case CaptureKind::tcg_guest:
    case CaptureKind::kvm_guest: return d.tcg_guest;
    case CaptureKind::lava_job: return d.lava_job;
    }
    return d.native;
}

std::string text_of(const Json* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

struct Times {
    std::string first, last;      // UTC, YYYY-MM-DDTHH:MM:SSZ: in order as text
    bool complete = false;        // every run has a time
    std::vector<double> seconds;  // of each run, since the epoch
};

// Seconds since the epoch of a UTC YYYY-MM-DDTHH:MM:SSZ; false for any other text.
bool epoch_seconds(const std::string& text, double& seconds) {
    std::tm tm{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
        zone != 'Z')
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    seconds = static_cast<double>(timegm(&tm));
    return true;
}

double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// How far apart the sides' runs lie in time, from 0 (their mean times
// agree, as in A B B A ...) to 1 (one side's runs all after the other's):
// the distance of the mean times over half the time all runs took. A
// drift that grows with time moves the sides apart by about that share of
// what it moves captures made back to back.
double apart_share(const Times& b, const Times& f) {
    double first = std::min(*std::min_element(b.seconds.begin(), b.seconds.end()),
                            *std::min_element(f.seconds.begin(), f.seconds.end()));
    double last = std::max(*std::max_element(b.seconds.begin(), b.seconds.end()),
                           *std::max_element(f.seconds.begin(), f.seconds.end()));
    if (last <= first) return 0.0;
    return std::min(1.0, std::fabs(mean(f.seconds) - mean(b.seconds)) / ((last - first) / 2.0));
}

Times times_of(const Provenance& p) {
    Times t;
    t.complete = p.runs_without == 0 && p.unreadable == 0 && !p.lines.empty();
    for (const Json& line : p.lines) {
        std::string time = line.is_object() ? text_of(line.contains("time") ? &line["time"] : nullptr) : "";
        double seconds = 0.0;
        if (time.empty() || !epoch_seconds(time, seconds)) {
            t.complete = false;
            continue;
        }
        t.seconds.push_back(seconds);
        if (t.first.empty() || time < t.first) t.first = time;
        if (t.last.empty() || time > t.last) t.last = time;
    }
    return t;
}

bool all_say(const Provenance& p, const char* key, const char* value) {
    if (p.lines.empty() || p.runs_without > 0) return false;
    for (const Json& line : p.lines) {
        if (!line.is_object() || !line.contains(key) || text_of(&line[key]) != value) return false;
    }
    return true;
}

bool any_says(const Provenance& p, const char* key, const char* value) {
    for (const Json& line : p.lines) {
        if (line.is_object() && line.contains(key) && text_of(&line[key]) == value) return true;
    }
    return false;
}

// The widest kind either side's runs were made by: a LAVA job, a guest
// under TCG, one under KVM, the kernel double by its own mark, else native.
CaptureKind kind_of(const Provenance& base, const Provenance& fresh) {
    // Captures of an exact clock count instructions, not time: no drift.
    if (all_say(base, "clock", "exact") && all_say(fresh, "clock", "exact")) return CaptureKind::exact;
    bool lava = any_says(base, "tool", "lava") || any_says(fresh, "tool", "lava");
    if (lava) return CaptureKind::lava_job;
    if (ran_under_tcg(base) || ran_under_tcg(fresh)) return CaptureKind::tcg_guest;
    if (any_says(base, "accel", "kvm") || any_says(fresh, "accel", "kvm")) return CaptureKind::kvm_guest;
    if (any_says(base, "tool", "kernel-double") || any_says(fresh, "tool", "kernel-double"))
        return CaptureKind::kernel_double;
    return CaptureKind::native;
}

std::string percent(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g %%", v);
    return buf;
}

std::string number_kb(double kb) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f kB", kb);
    return buf;
}

std::string defaults_text(CaptureKind kind, double share) {
    std::string text;
    for (const DriftDefaults& d : kDefaults) {
        std::string name = d.span;
        name = name.substr(0, name.size() - std::string(" elapsed").size());
        text += (text.empty() ? "" : ", ") + name + " " + percent(column(d, kind) * share);
    }
    return text;
}

// "memory delta 520 kB" where every mode has one allowance, else each
// measured mode's and the others'.
std::string memory_text(CaptureKind kind, double share) {
    double widest = 0.0, narrowest = column(kMemoryDefaults[0], kind) * share;
    std::string text;
    for (const DriftDefaults& d : kMemoryDefaults) {
        double kb = column(d, kind) * share;
        widest = std::max(widest, kb);
        narrowest = std::min(narrowest, kb);
        text += std::string(text.empty() ? "" : ", ") + d.span + " " + number_kb(kb);
    }
    if (widest == narrowest) return "memory delta " + number_kb(widest);
    return "memory delta " + text + ", other modes " + number_kb(widest);
}

}  // namespace

double default_drift_percent(CaptureKind kind, const std::string& span) {
    for (const DriftDefaults& d : kDefaults) {
        if (span == d.span) return column(d, kind);
    }
    for (const DriftDefaults& d : kDefaults) {
        if (std::string(kWidest) == d.span) return column(d, kind);
    }
    return 0.0;
}

double default_memory_drift_kb(CaptureKind kind, const std::string& mode) {
    double widest = 0.0;
    for (const DriftDefaults& d : kMemoryDefaults) {
        if (mode == d.span) return column(d, kind);
        widest = std::max(widest, column(d, kind));
    }
    return widest;
}

double DriftRule::memory_kb(const std::string& mode) const {
    if (from_option && option_percent == 0.0) return 0.0;
    return default_memory_drift_kb(kind, mode) * share;
}

double DriftRule::percent_for(const FigureDef& span) const {
    if (from_option) return option_percent;
    return default_drift_percent(kind, span.name) * share;
}

std::string arrangement_word(Arrangement a) {
    switch (a) {
    case Arrangement::interleaved: return "interleaved";
    case Arrangement::apart: return "apart";
    case Arrangement::unknown: return "unknown";
    }
    return "unknown";
}

std::string capture_kind_text(CaptureKind k) {
    switch (k) {
    case CaptureKind::exact: return "exact clock";
    case CaptureKind::native: return "native";
    case CaptureKind::kernel_double: return "kernel double";
    case CaptureKind::tcg_guest: return "TCG guest";
    case CaptureKind::kvm_guest: return "KVM guest";
    case CaptureKind::lava_job: return "LAVA job";
    }
    return "native";
}

DriftRule drift_rule(const Provenance& base, const Provenance& fresh, double option_percent) {
    DriftRule r;
    r.kind = kind_of(base, fresh);
    Times b = times_of(base);
    Times f = times_of(fresh);
    if (!b.complete || !f.complete) {
        r.arrangement = Arrangement::unknown;
        r.sides = std::string("not known to be interleaved (") +
                  (b.complete || f.complete ? "one side's" : "the") +
                  " runs carry no provenance times): judged as made apart";
    } else if (b.first < f.last && f.first < b.last) {
        r.arrangement = Arrangement::interleaved;
        r.share = apart_share(b, f);
        r.sides = "interleaved: base " + b.first + " to " + b.last + ", new " + f.first + " to " + f.last;
    } else {
        r.arrangement = Arrangement::apart;
        r.sides = "made apart: base " + b.first + " to " + b.last + ", new " + f.first + " to " + f.last;
    }
    if (option_percent >= 0.0) {
        r.from_option = true;
        r.option_percent = option_percent;
        r.allows = "drift allowance " + percent(option_percent) + " (--drift)";
    } else if (r.kind == CaptureKind::exact) {
        r.share = 0.0;
        r.allows = "drift allowance 0 % (exact clock)";
    } else if (r.share == 0.0) {
        r.allows = "drift allowance 0 %";
    } else {
        std::string of =
            r.share < 1.0 ? ", " + percent(100.0 * r.share) + " of it: the sides' mean times lie apart" : "";
        r.allows = "drift allowance (" + capture_kind_text(r.kind) + of +
                   "): " + defaults_text(r.kind, r.share) + ", " + memory_text(r.kind, r.share) +
                   "; --drift PCT sets one for all spans";
    }
    return r;
}

}  // namespace bench_report
