// Whether the two sides of a comparison ran interleaved, and how far the
// host alone moves a span between captures made apart.
//
// Runs of one build captured one after the other drift: the host's load,
// caches and clocks move between the captures, and more runs only shrink
// the standard error, not the drift. Where the sides' runs alternated, a
// drift falls on both and nothing is allowed for it. Where they were made
// apart, or nothing tells, a shift the size of the host's own drift cannot
// be the kernel's: each span gets an allowance, measured per kind of
// capture (docs/compare-drift.md), that a slowdown must clear.
#pragma once

#include <string>

#include "figures.h"
#include "provenance.h"

namespace bench_report {

enum class Arrangement { interleaved, apart, unknown };

// Where the runs were made, as far as the provenance tells.
enum class CaptureKind { exact, native, kernel_double, tcg_guest, kvm_guest, lava_job };

struct DriftRule {
    Arrangement arrangement = Arrangement::unknown;
    CaptureKind kind = CaptureKind::native;
    // The share of the kind's allowance the sides need: 1 for sides made
    // apart or not known, less for interleaved ones by how far apart their
    // runs' mean times lie, 0 for exact clocks.
    double share = 1.0;
    bool from_option = false;  // --drift PCT
    double option_percent = 0.0;
    std::string sides;   // "interleaved: base FIRST to LAST, new FIRST to LAST"
    std::string allows;  // "drift allowance 0 %", or the kind's allowance per figure
    // The allowance for one span, in percent: the option's value when
    // given, else the kind's default times the share.
    double percent_for(const FigureDef& span) const;
    // The allowance of the memory delta of a mode, in kB: 0 with --drift 0,
    // else the kind's default for the mode times the share.
    double memory_kb(const std::string& mode) const;
};

// `option_percent` < 0: no --drift given.
DriftRule drift_rule(const Provenance& base, const Provenance& fresh, double option_percent);

// The measured default allowance of a span for a kind of capture, percent.
double default_drift_percent(CaptureKind kind, const std::string& span);
// The measured default allowance of the memory delta of a mode for a kind
// of capture, kB: the largest measured for a mode not measured.
double default_memory_drift_kb(CaptureKind kind, const std::string& mode);

std::string arrangement_word(Arrangement a);   // "interleaved", "apart", "unknown"
std::string capture_kind_text(CaptureKind k);  // "native", "kernel double", "TCG guest", ...

}  // namespace bench_report
