// Compares the runs of a base capture with those of a new one, mode by mode,
// figure by figure, on the same work only.
//
// Every rate is computed from a span, so the spans are what is judged (one
// row per span: a rate and its span are one figure). A span counts as
// slower (a regression) or faster only when all of these hold:
//   - the robust shift test on the logarithms of the spans (shift_test.h)
//     is significant, one-sided, at the level Holm's correction over every
//     tested figure gives it (holm.h);
//   - one clock tick on each side's typical span cannot explain the change;
//   - the change is at least the threshold (default 5 %);
//   - for sides not interleaved, the test is significant beyond the drift
//     allowance too (drift.h): a slowdown within it is "within drift", one
//     beyond it by less than the test can tell is undecided.
// The memory deltas are judged the same way (with a threshold in kB), and
// by a rule for a loss in some runs only, as one figure. Runs that did not finish are
// counted: new ones when the base has none are a regression.
// Low confidence (a span under 200 ms) is shown, and never drops a change.
#pragma once

#include <string>
#include <vector>

#include "capture.h"
#include "drift.h"
#include "provenance.h"
#include "shift_test.h"

namespace bench_report {

struct CompareOptions {
    double alpha = 0.05;                // for the whole comparison
    double threshold_percent = 5.0;     // smallest change of a span counted
    double memory_threshold_kb = 64.0;  // smallest change of the memory delta counted
    bool exact = false;                 // both sides timed by their instructions (provenance.h)
    double drift_percent = -1.0;        // --drift; below 0: from the sides' provenance (drift.h)
};

// The threshold of two sides timed by their instructions when none is
// given: five times the widest spread of a figure of `all` over ten exact
// boots (0.1 %, docs/exact-clock.md).
constexpr double kExactThresholdPercent = 0.5;

// Fewer runs than this on a side leave a figure untested: "too few runs",
// and the comparison undecided. The test holds its level from here on
// (measured in docs/compare-measured.md).
constexpr std::size_t kMinRunsPerSide = 3;

// Two sides timed by their instructions repeat to a tick or two, so a side
// of kMinRunsPerSide runs shows the spread of both: beside it the other
// side's spans are tested from one run (a bisection's step then needs one
// boot). A lone run that differs from them is not trusted alone, since it
// may be an odd boot: a second run must repeat it.
constexpr std::size_t kMinExactRunsBeside = 1;

// The runs a side that are recommended for a mode: what sees a 2 times
// slower span on a busy machine (docs/compare-measured.md); with the exact
// clock the least the test takes, since its spans repeat to a tick or two.
std::size_t recommended_runs(const std::string& mode, bool exact = false);
// Whether the mode is one bench.elf runs.
bool known_mode(const std::string& mode);

struct Interval {
    double low = 0.0;
    double high = 0.0;
};

enum class Direction { none, worse, better };

// What came of one tested quantity: its one-sided p-value for "worse",
// corrected, and the verdict.
struct Judgement {
    bool judged = false;     // tested: same work, enough runs a side
    bool undecided = false;  // not judged, or judged with an odd run it could not leave out
    std::string reason;      // why undecided: "too few runs", "different work", "work unknown", "odd run"
    double p = 1.0;          // one-sided, before the correction
    double p_holm = 1.0;     // after Holm's correction
    double alpha = 0.0;      // the one-sided level Holm's correction gave it
    Direction direction = Direction::none;
    bool regression = false;
    std::string verdict;
};

struct SpanSide {
    size_t runs = 0;
    std::vector<double> values;  // the span (ms) of each run, for the charts
    Stats span;                  // of the span in ms
    double typical_ms = 0.0;     // the estimator's: geometric mean of the runs kept
    std::vector<std::pair<const FigureDef*, Stats>> rates;  // the rates computed from it
};

struct SpanRow {
    const FigureDef* span = nullptr;
    std::string work;                                // what both sides did
    std::vector<std::string> base_works, new_works;  // a row of different work: what each side did
    bool in_base = false;
    bool in_new = false;
    SpanSide base, fresh;
    ShiftTest test;              // on the logarithms of the spans
    double ratio = 1.0;          // of the typical spans, new over base
    Interval interval;           // of the ratio, at 1 - 2 alpha
    Interval resolution;         // the ratios one tick on each typical span allows
    double would_see = 0.0;      // the smallest slowdown (ratio - 1) this data would have called
    double drift_percent = 0.0;  // the shift the host alone may have made (drift.h)
    long long shortest_span_ms = -1;
    Judgement j;
    bool different_work() const { return !base_works.empty() || !new_works.empty(); }
    bool low_confidence() const { return shortest_span_ms >= 0 && shortest_span_ms < kLowConfidenceSpanMs; }
};

struct MemoryRow {
    std::string work;
    std::vector<std::string> base_works, new_works;
    bool in_base = false;
    bool in_new = false;
    size_t base_runs = 0;
    size_t new_runs = 0;
    Stats base, fresh;            // of the deltas in kB (negative: free memory shrank)
    ShiftTest test;               // on the deltas
    double loss_growth_kb = 0.0;  // how much more the new runs lose, from the test's means
    Interval interval;            // of loss_growth_kb
    double would_see_kb = 0.0;
    Judgement shift;
    double drift_kb = 0.0;  // the change of the deltas the host alone may have made (drift.h)
    // A loss in some runs only: new runs whose delta lies below every base
    // run's by more than the threshold and twice the spread of the base's
    // usual runs (its odd ones left out).
    double cutoff_kb = 0.0;
    size_t losing_runs = 0;
    Judgement some_runs;
    bool different_work() const { return !base_works.empty() || !new_works.empty(); }
};

struct CounterRow {
    std::string name;
    long long base_total = 0;
    long long new_total = 0;
    std::string verdict;  // "same", "became non-zero", "rose", "fell"
    bool regression = false;
};

struct RunsRow {
    size_t base_finished = 0, base_unfinished = 0;
    size_t new_finished = 0, new_unfinished = 0;
    std::vector<std::string> base_named, new_named;  // the first few that did not finish
    bool regression = false;
    // No base run finished and no regression above: nothing to judge the
    // new runs against, whatever they did.
    bool undecided = false;
    std::string verdict;
};

struct ModeComparison {
    std::string mode;
    RunsRow runs;
    std::vector<SpanRow> spans;
    std::vector<MemoryRow> memory;
    std::vector<CounterRow> counters;  // those non-zero on either side
};

struct Comparison {
    CompareOptions options;
    std::vector<ModeComparison> modes;   // the modes both sides ran
    std::vector<std::string> base_only;  // "cpu (2 runs)": not compared
    std::vector<std::string> new_only;
    size_t tested = 0;  // the figures Holm's correction divides the level among
    size_t base_unparsed = 0;
    size_t new_unparsed = 0;
    // What made each side's runs, when the captures kept it.
    Provenance base_provenance;
    Provenance new_provenance;
    DriftRule drift;          // whether the sides were interleaved, and the allowance that follows
    int regressions() const;  // rows marked REGRESSION
    // Rows not judged (too few runs, different or unknown work, an odd run
    // among too few, not settled beyond the drift) and modes with no base
    // run finished; 1 when nothing at all was tested and nothing else is said.
    int undecided() const;
};

// The pieces of a span's verdict, shared with trend, which judges the runs
// on either side of a change point as compare judges two sides.
//
// The robust shift test on the logarithms of the spans (ms), each side's
// variance at least that of the clock's rounding of its median.
ShiftTest span_shift_test(const std::vector<double>& base_ms, const std::vector<double>& new_ms);
// The ratios of the typical spans (ms) that one tick on each allows.
Interval tick_resolution(double base_typical_ms, double new_typical_ms);
bool resolution_explains(const Interval& resolution);
// Whether a change of the logarithm of a span is smaller than the threshold.
bool below_threshold(double log_ratio, double threshold_percent);

// Throws InputError when no mode is common to both sides. The runs that did
// not finish are given to their modes first (place_unfinished).
Comparison compare(Capture base, Capture fresh, const CompareOptions& options = {});

}  // namespace bench_report
