#include "compare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "holm.h"
#include "log_reader.h"
#include "student_t.h"
#include "work_amount.h"

namespace bench_report {
namespace {

// Spans are taken as whole ticks of this length; the rounding floors, the clock resolution check
// and the would-see figure all scale with it.
constexpr double kTickMs = 1.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// How often a new run of the same build falls below the some-runs rule's
// cutoff, by the base's number of runs: the upper 95 % confidence bound of
// the share measured on A/A captures of `all`, `cpu` and `disk`, native and
// under the kernel double, the largest of them (docs/compare-drift.md). A
// base of few runs says less about its own spread, so its cutoff lies
// nearer. Sizes between two rows take the smaller base's chance.
struct SomeRunsChance {
    size_t base_runs;
    double chance;
};
constexpr SomeRunsChance kSomeRunsChances[] = {{3, 0.09}, {5, 0.065}, {10, 0.06}};

double some_runs_chance(size_t base_runs) {
    double chance = kSomeRunsChances[0].chance;
    for (const SomeRunsChance& row : kSomeRunsChances) {
        if (base_runs >= row.base_runs) chance = row.chance;
    }
    return chance;
}

// Series of one figure, or the memory deltas, on one side: (work, values).
struct Found {
    std::string work;
    // One of the two pointers is set and the other stays null. They point into the Aggregate the
    // series came from, so a Found must not outlive it.
    const FigureSeries* series = nullptr;
    const MemorySeries* memory = nullptr;
};

// Matches by the address of the definition, not by its name: the series must point at the same
// FigureDef object the caller passes, and a copy of it would match nothing.
std::vector<Found> series_of(const Aggregate& a, const FigureDef& def) {
    std::vector<Found> out;
    for (const FigureSeries& s : a.figures) {
        if (s.def == &def) out.push_back(Found{s.work, &s, nullptr});
    }
    return out;
}

std::vector<Found> memory_of(const Aggregate& a) {
    std::vector<Found> out;
    for (const MemorySeries& m : a.memory) out.push_back(Found{m.work, nullptr, &m});
    return out;
}

// Returns a pointer into the given vector, or null when no entry has that work. The vector has to
// stay alive while the result is used, which is why callers keep it in a named local.
const Found* with_work(const std::vector<Found>& found, const std::string& work) {
    for (const Found& f : found) {
        if (f.work == work) return &f;
    }
    return nullptr;
}

// How the series of one figure on the two sides pair up: each work both
// sides did is compared; the works left over on both sides make one row of
// different work, those left over on one side only are listed.
struct Pairing {
    std::vector<std::string> common;
    std::vector<std::string> base_left, new_left;
};

// With works A and B in the base and A and C in the new side, common gets A, base_left gets B and
// new_left gets C. Order follows the input vectors.
Pairing pair_works(const std::vector<Found>& base, const std::vector<Found>& fresh) {
    Pairing p;
    for (const Found& b : base) {
        if (with_work(fresh, b.work)) p.common.push_back(b.work);
        else
            p.base_left.push_back(b.work);
    }
    for (const Found& f : fresh) {
        if (!with_work(base, f.work)) p.new_left.push_back(f.work);
    }
    return p;
}

// Takes its own copy and overwrites it. The floor keeps the logarithm finite: a reading of 0
// becomes log(0.5), about -0.69.
std::vector<double> logs_of(std::vector<double> spans_ms) {
    // A span of 0 ms counts as half a tick.
    for (double& ms : spans_ms) ms = std::log(std::max(ms, kTickMs / 2.0));
    return spans_ms;
}

// Rounding to ticks moves a span by up to half a tick either way: a
// standard deviation of the logarithm of at most half a tick over the span.
// The least distance, relative to the span, at which a run can be odd; and
// the robust standard deviations that the odd-run fence lies at (shift_test.cpp).
constexpr double kOddRelativeFloor = 0.001;
constexpr double kOddFences = 4.0;

// Rounding to ticks moves a span by up to half a tick either way: a
// standard deviation of the logarithm of at most half a tick over the span.
double rounding_sd(double median_ms) { return (kTickMs / 2.0) / std::max(median_ms, kTickMs / 2.0); }

// One run against a side of two or more (logarithms of spans, as
// span_shift_test takes them): the run has no spread of its own and takes
// the side's, at least its own rounding, as runs of one clock spread alike.
// The test of one new value against a sample: t = (y - mean) / (s sqrt(1 +
// 1/n)), with the side's kept runs less one as degrees of freedom. The side
// is described as the test describes it, its odd runs left out.
ShiftTest lone_run_test(const std::vector<double>& base_ms, const std::vector<double>& new_ms) {
    bool lone_new = new_ms.size() == 1;
    const std::vector<double>& side_ms = lone_new ? base_ms : new_ms;
    double run_ms = lone_new ? new_ms[0] : base_ms[0];
    ShiftTest t;
    t.base.n = base_ms.size();
    t.fresh.n = new_ms.size();
    if (side_ms.size() < 2) return t;
    // The floors span_shift_test gives a side: its rounding, and the odd-run fence's least width.
    double side_rounding = rounding_sd(stats_of(side_ms).median);
    ShiftFloors floors;
    floors.base_variance = floors.new_variance = side_rounding * side_rounding;
    floors.scale = std::max(side_rounding, kOddRelativeFloor / kOddFences);
    std::vector<double> side_logs = logs_of(side_ms);
    ShiftSide side = shift_test(side_logs, side_logs, floors).base;
    ShiftSide lone;
    lone.n = 1;
    lone.mean = lone.low = lone.high = logs_of({run_ms})[0];
    lone.variance = std::max(side.variance, std::pow(rounding_sd(run_ms), 2));
    double kept = static_cast<double>(side.n - side.left_out);
    t.base = lone_new ? side : lone;
    t.fresh = lone_new ? lone : side;
    t.testable = true;
    t.estimate = t.estimate_odd_out = t.fresh.mean - t.base.mean;
    t.standard_error = std::sqrt(side.variance / kept + lone.variance);
    t.df = kept - 1.0;
    double score = t.estimate / t.standard_error;
    t.p_up = t_upper_tail(score, t.df);
    t.p_down = t_upper_tail(-score, t.df);
    return t;
}

std::string too_few_text(size_t base, size_t fresh) {
    return "too few runs (" + std::to_string(base) + " and " + std::to_string(fresh) + ", " +
           std::to_string(kMinRunsPerSide) + " a side needed)";
}

// Whether the spans of two sides are tested: kMinRunsPerSide a side, or
// for two exact sides that many on one and kMinExactRunsBeside on the other.
bool enough_span_runs(size_t base, size_t fresh, bool exact) {
    if (!exact) return std::min(base, fresh) >= kMinRunsPerSide;
    return std::max(base, fresh) >= kMinRunsPerSide && std::min(base, fresh) >= kMinExactRunsBeside;
}

std::string too_few_span_text(size_t base, size_t fresh, bool exact) {
    if (!exact) return too_few_text(base, fresh);
    return "too few runs (" + std::to_string(base) + " and " + std::to_string(fresh) + ", " +
           std::to_string(kMinRunsPerSide) + " on one side and " + std::to_string(kMinExactRunsBeside) +
           " on the other needed with the exact clock)";
}

const char* kUnknownWorkText =
    "work unknown (a size rounded to its unit; no argument or rate tells the amount)";

void set_undecided(Judgement& j, const char* reason, const std::string& verdict) {
    j.undecided = true;
    j.reason = reason;
    j.verdict = verdict;
}

// Leaves typical_ms alone: span_row fills that in after the test, so a row that stops early has
// none computed.
SpanSide span_side(const Aggregate& a, const FigureSeries& s) {
    SpanSide side;
    side.runs = s.values.size();
    side.values = s.list();
    side.span = stats_of(side.values);
    // Picks up the figures derived from this span, such as a rate over the same work, so that they
    // travel with the span's row and are not tested on their own.
    for (const FigureSeries& rate : a.figures) {
        if (rate.def->span == s.def->name && !rate.def->is_span() && rate.work == s.work)
            side.rates.push_back({rate.def, rate.stats()});
    }
    return side;
}

// A negative value means that side has no shortest span, so the other side's is used: -1 and 40
// give 40, 30 and 40 give 30. With both negative the result stays negative.
long long shorter_span(long long a, long long b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

SpanRow span_row(const FigureDef& def, const Aggregate& base, const Aggregate& fresh, const std::string& work,
                 bool exact) {
    SpanRow row;
    row.span = &def;
    row.work = work;
    std::vector<Found> in_base = series_of(base, def);
    std::vector<Found> in_new = series_of(fresh, def);
    const Found* b = with_work(in_base, work);
    const Found* f = with_work(in_new, work);
    row.in_base = b != nullptr;
    row.in_new = f != nullptr;
    if (b) row.base = span_side(base, *b->series);
    if (f) row.fresh = span_side(fresh, *f->series);
    if (!b || !f) {
        // A side without one finished run could not show the figure at all.
        size_t other_runs = b ? fresh.finished : base.finished;
        if (other_runs == 0) {
            set_undecided(row.j, "too few runs", too_few_text(b ? row.base.runs : 0, f ? row.fresh.runs : 0));
        } else {
            row.j.verdict = b ? "only in base" : "only in new";
        }
        return row;
    }
    row.shortest_span_ms = shorter_span(b->series->shortest_span_ms, f->series->shortest_span_ms);
    if (!work_known(work)) {
        set_undecided(row.j, "work unknown", kUnknownWorkText);
        return row;
    }
    if (!enough_span_runs(row.base.runs, row.fresh.runs, exact)) {
        set_undecided(row.j, "too few runs", too_few_span_text(row.base.runs, row.fresh.runs, exact));
        return row;
    }
    row.test = std::min(row.base.runs, row.fresh.runs) == 1
                   ? lone_run_test(b->series->list(), f->series->list())
                   : span_shift_test(b->series->list(), f->series->list());
    row.base.typical_ms = std::exp(row.test.base.mean);
    row.fresh.typical_ms = std::exp(row.test.fresh.mean);
    row.ratio = std::exp(row.test.estimate);
    row.j.judged = true;
    row.j.p = row.test.p_up;
    return row;
}

SpanRow different_work_row(const FigureDef& def, const Pairing& p) {
    SpanRow row;
    row.span = &def;
    row.in_base = row.in_new = true;
    row.base_works = p.base_left;
    row.new_works = p.new_left;
    row.j.undecided = true;
    row.j.reason = "different work";
    return row;
}

MemoryRow memory_row(const Aggregate& base, const Aggregate& fresh, const std::string& work,
                     const CompareOptions& o, double drift_kb) {
    MemoryRow row;
    row.work = work;
    std::vector<Found> in_base = memory_of(base);
    std::vector<Found> in_new = memory_of(fresh);
    const Found* b = with_work(in_base, work);
    const Found* f = with_work(in_new, work);
    row.in_base = b != nullptr;
    row.in_new = f != nullptr;
    if (b) {
        row.base_runs = b->memory->deltas_kb.size();
        row.base = stats_of(b->memory->list());
    }
    if (f) {
        row.new_runs = f->memory->deltas_kb.size();
        row.fresh = stats_of(f->memory->list());
    }
    if (!b || !f) {
        size_t other_runs = b ? fresh.finished : base.finished;
        std::string verdict = other_runs == 0 ? too_few_text(row.base_runs, row.new_runs)
                                              : (b ? "only in base" : "only in new");
        row.shift.undecided = row.some_runs.undecided = other_runs == 0;
        row.shift.reason = row.some_runs.reason = other_runs == 0 ? "too few runs" : "";
        row.shift.verdict = row.some_runs.verdict = verdict;
        return row;
    }
    if (!work_known(work)) {
        for (Judgement* j : {&row.shift, &row.some_runs}) set_undecided(*j, "work unknown", kUnknownWorkText);
        return row;
    }
    if (row.base_runs < kMinRunsPerSide || row.new_runs < kMinRunsPerSide) {
        for (Judgement* j : {&row.shift, &row.some_runs})
            set_undecided(*j, "too few runs", too_few_text(row.base_runs, row.new_runs));
        return row;
    }
    // Deltas are whole kB; a run counts as odd only beyond the threshold.
    ShiftFloors floors;
    floors.scale = o.memory_threshold_kb / 4.0;
    floors.base_variance = floors.new_variance = 0.25;
    row.test = shift_test(b->memory->list(), f->memory->list(), floors);
    row.drift_kb = drift_kb;
    row.loss_growth_kb = -row.test.estimate;
    row.shift.judged = true;
    row.shift.p = row.test.p_down;
    // Below every base run, odd ones included (they show that the base too
    // loses that much now and then), by the threshold and twice the spread
    // of its usual runs.
    double spread = row.test.base.high - row.test.base.low;
    row.cutoff_kb = row.base.min - std::max({o.memory_threshold_kb, 2.0 * spread, drift_kb});
    for (double d : f->memory->deltas_kb) row.losing_runs += d < row.cutoff_kb ? 1 : 0;
    // More new runs than base ones: each has that many more chances to fall below.
    double chance = std::min(0.5, some_runs_chance(row.base_runs) *
                                      std::max(1.0, static_cast<double>(row.new_runs) /
                                                        static_cast<double>(row.base_runs)));
    row.some_runs.judged = true;
    row.some_runs.p =
        binomial_upper_tail(static_cast<int>(row.new_runs), static_cast<int>(row.losing_runs), chance);
    return row;
}

MemoryRow different_memory_row(const Pairing& p) {
    MemoryRow row;
    row.in_base = row.in_new = true;
    row.base_works = p.base_left;
    row.new_works = p.new_left;
    row.shift.undecided = true;
    row.some_runs.undecided = true;
    row.shift.reason = row.some_runs.reason = "different work";
    return row;
}

// The set joins the names of both sides, so each appears once and in sorted order. A counter
// missing on one side counts as 0, and one that is 0 on both sides gets no row. No noise test
// applies: any rise per run is a regression.
std::vector<CounterRow> compare_counters(const Aggregate& base, const Aggregate& fresh) {
    std::set<std::string> names;
    for (const auto& entry : base.counters) names.insert(entry.first);
    for (const auto& entry : fresh.counters) names.insert(entry.first);
    std::vector<CounterRow> out;
    for (const std::string& name : names) {
        CounterRow v;
        v.name = name;
        v.base_total = base.counters.count(name) ? base.counters.at(name) : 0;
        v.new_total = fresh.counters.count(name) ? fresh.counters.at(name) : 0;
        if (v.base_total == 0 && v.new_total == 0) continue;
        // Per run, so that logs with different numbers of repeats compare fairly.
        double base_rate = static_cast<double>(v.base_total) /
                           static_cast<double>(std::max<size_t>(1, base.finished));
        // 4 events in 10 base runs against 3 in 5 new ones is 0.4 against 0.6, a rise although the
        // total fell. The lower bound of 1 avoids a division by zero when no run finished.
        double new_rate = static_cast<double>(v.new_total) /
                          static_cast<double>(std::max<size_t>(1, fresh.finished));
        v.regression = new_rate > base_rate;
        if (v.regression) v.verdict = v.base_total == 0 ? "became non-zero" : "rose";
        else
            v.verdict = new_rate < base_rate ? "fell" : "same";
        out.push_back(v);
    }
    return out;
}

std::string did_not_finish(size_t unfinished, size_t all) {
    return std::to_string(unfinished) + " of " + std::to_string(all) + " runs did not finish";
}

// New runs that did not finish are a regression when the base had none, or
// a smaller share: a build that kills or hangs the benchmark is worse than
// a slow one. The runs themselves are left out of every figure.
RunsRow compare_runs(const Aggregate& base, const Aggregate& fresh) {
    RunsRow r;
    r.base_finished = base.finished;
    r.base_unfinished = base.unfinished;
    r.new_finished = fresh.finished;
    r.new_unfinished = fresh.unfinished;
    r.base_named = base.unfinished_runs;
    r.new_named = fresh.unfinished_runs;
    double base_share = static_cast<double>(base.unfinished) /
                        static_cast<double>(std::max<size_t>(1, base.all_runs()));
    double new_share = static_cast<double>(fresh.unfinished) /
                       static_cast<double>(std::max<size_t>(1, fresh.all_runs()));
    r.regression = fresh.unfinished > 0 && (base.unfinished == 0 || new_share > base_share);
    if (r.regression) {
        r.verdict = did_not_finish(fresh.unfinished, fresh.all_runs());
    } else if (base.finished == 0) {
        // Nothing to judge the new runs against, finished or not.
        r.undecided = true;
        r.verdict = fresh.finished == 0
                        ? "no run finished on either side: " +
                              std::to_string(base.unfinished + fresh.unfinished) + " runs did not finish"
                        : "no base run finished: " + did_not_finish(base.unfinished, base.all_runs());
    } else if (base.unfinished > 0 || fresh.unfinished > 0) {
        r.verdict = "left out";
    } else {
        r.verdict = "all finished";
    }
    return r;
}

ModeComparison compare_mode(const Aggregate& base, const Aggregate& fresh, const CompareOptions& o,
                            double memory_drift_kb) {
    ModeComparison c;
    c.mode = base.mode;
    c.runs = compare_runs(base, fresh);
    for (const FigureDef& def : figure_defs()) {
        if (!def.is_span()) continue;
        Pairing p = pair_works(series_of(base, def), series_of(fresh, def));
        for (const std::string& work : p.common) c.spans.push_back(span_row(def, base, fresh, work, o.exact));
        if (!p.base_left.empty() && !p.new_left.empty()) {
            c.spans.push_back(different_work_row(def, p));
            continue;
        }
        for (const std::string& work : p.base_left)
            c.spans.push_back(span_row(def, base, fresh, work, o.exact));
        for (const std::string& work : p.new_left)
            c.spans.push_back(span_row(def, base, fresh, work, o.exact));
    }
    Pairing m = pair_works(memory_of(base), memory_of(fresh));
    for (const std::string& work : m.common)
        c.memory.push_back(memory_row(base, fresh, work, o, memory_drift_kb));
    if (!m.base_left.empty() && !m.new_left.empty()) {
        c.memory.push_back(different_memory_row(m));
    } else {
        for (const std::string& work : m.base_left)
            c.memory.push_back(memory_row(base, fresh, work, o, memory_drift_kb));
        for (const std::string& work : m.new_left)
            c.memory.push_back(memory_row(base, fresh, work, o, memory_drift_kb));
    }
    c.counters = compare_counters(base, fresh);
    return c;
}

// Below five runs a side an odd run cannot be left out: it widens the test
// until a slowdown of any size reads as noise (or moves the mean as far
// as it likes). It leaves the figure undecided where it may hide a
// slowdown (the runs without it show one beyond the threshold) or be one
// (an odd new run that raises the change by the threshold or more, a
// slowdown that comes and goes): only a regression found in spite of it
// stands. An odd run that changes neither, the verdict stands.
void undecided_for_odd_run(SpanRow& row, double threshold_percent) {
    const ShiftTest& t = row.test;
    size_t base_odd = t.base.odd_kept;
    size_t new_odd = t.fresh.odd_kept;
    if (base_odd + new_odd == 0) return;
    // Two or three runs left cannot be significant at the figure's level:
    // their change alone, beyond the threshold, says the odd run may hide one.
    bool hides = t.estimate_odd_out > 0.0 && !below_threshold(t.estimate_odd_out, threshold_percent);
    double raised = t.estimate - t.estimate_odd_out;
    bool may_be = new_odd > 0 && raised > 0.0 && !below_threshold(raised, threshold_percent);
    if (!hides && !may_be) return;
    row.j.direction = Direction::none;
    set_undecided(row.j, "odd run",
                  "odd run in too few runs (" + std::to_string(base_odd) + " base, " +
                      std::to_string(new_odd) +
                      " new beyond 4 robust standard deviations; 5 a side leave one out)");
}

// A lone run beside a side of enough runs (two exact sides) may be an odd
// boot: it rules a change out, but a change it shows stands only once a
// second run repeats it.
void undecided_for_lone_run(SpanRow& row) {
    if (std::min(row.base.runs, row.fresh.runs) != 1 || row.j.direction == Direction::none) return;
    row.j.direction = Direction::none;
    row.j.regression = false;
    set_undecided(row.j, "too few runs",
                  "too few runs (a change shown by one run alone; a second must repeat it)");
}

// Whether a change is significant beyond the host's drift: the one-sided
// test of a shift larger than `drift` (a logarithm), up or down, at the
// figure's level.
bool beyond_drift(const ShiftTest& t, double drift, double alpha, bool up) {
    if (drift <= 0.0) return true;
    double shift = up ? t.estimate : -t.estimate;
    if (t.standard_error == 0.0) return shift > drift;
    return t_upper_tail((shift - drift) / t.standard_error, t.df) < alpha;
}

// The span verdict, from its one-sided level after the correction.
void decide_span(SpanRow& row, const CompareOptions& o) {
    const ShiftTest& t = row.test;
    double margin = shift_margin(t, row.j.alpha);
    row.interval = {std::exp(t.estimate - margin), std::exp(t.estimate + margin)};
    double gb = row.base.typical_ms;
    row.resolution = tick_resolution(gb, row.fresh.typical_ms);
    bool explains = resolution_explains(row.resolution);
    double threshold = std::log1p(o.threshold_percent / 100.0);
    // The smallest slowdown that would have passed every rule: the test's
    // margin, the threshold, and two ticks more than the base's typical span.
    double by_ticks = gb > 0.0 ? 1.0 + 2.0 * kTickMs / gb : kInfinity;
    double drift = std::log1p(row.drift_percent / 100.0);
    row.would_see = std::max({std::exp(margin + drift), std::exp(threshold), by_ticks}) - 1.0;
    bool slower = t.p_up < row.j.alpha;
    bool faster = t.p_down < row.j.alpha;
    if (!slower && !faster) {
        row.j.verdict = "within noise";
    } else if (explains) {
        row.j.verdict = "within clock resolution";
    } else if (below_threshold(t.estimate, o.threshold_percent)) {
        row.j.verdict = "below threshold";
    } else if (std::fabs(t.estimate) <= drift || (faster && !beyond_drift(t, drift, row.j.alpha, false))) {
        row.j.verdict = "within drift";
    } else if (slower && !beyond_drift(t, drift, row.j.alpha, true)) {
        set_undecided(row.j, "drift not ruled out", "undecided: drift not ruled out");
    } else {
        row.j.direction = slower ? Direction::worse : Direction::better;
        row.j.verdict = slower ? "slower" : "faster";
        row.j.regression = slower;
    }
    if (!row.j.regression) undecided_for_odd_run(row, o.threshold_percent);
}

// Whether the new runs lose (or gain) more than the host's drift of the
// deltas allows, at the rule's level.
bool memory_beyond_drift(const MemoryRow& row, bool loses) {
    if (row.drift_kb <= 0.0) return true;
    const ShiftTest& t = row.test;
    double shift = loses ? row.loss_growth_kb : -row.loss_growth_kb;
    if (t.standard_error == 0.0) return shift > row.drift_kb;
    return t_upper_tail((shift - row.drift_kb) / t.standard_error, t.df) < row.shift.alpha;
}

void decide_memory(MemoryRow& row, const CompareOptions& o) {
    const ShiftTest& t = row.test;
    double margin = shift_margin(t, row.shift.alpha);
    row.interval = {row.loss_growth_kb - margin, row.loss_growth_kb + margin};
    row.would_see_kb = std::max(margin + row.drift_kb, o.memory_threshold_kb);
    bool lost = t.p_down < row.shift.alpha;
    bool gained = t.p_up < row.shift.alpha;
    if (!lost && !gained) {
        row.shift.verdict = "within noise";
    } else if (std::fabs(row.loss_growth_kb) < o.memory_threshold_kb) {
        row.shift.verdict = "below threshold";
    } else if (std::fabs(row.loss_growth_kb) <= row.drift_kb ||
               (gained && !memory_beyond_drift(row, false))) {
        row.shift.verdict = "within drift";
    } else if (lost && !memory_beyond_drift(row, true)) {
        set_undecided(row.shift, "drift not ruled out", "undecided: drift not ruled out");
    } else {
        row.shift.direction = lost ? Direction::worse : Direction::better;
        row.shift.verdict = lost ? "loses more" : "loses less";
        row.shift.regression = lost;
    }
    // A loss in every run is the row above; this one is for a loss that
    // comes and goes.
    bool some = row.losing_runs > 0 && row.some_runs.p < row.some_runs.alpha;
    row.some_runs.regression = some && !row.shift.regression;
    row.some_runs.direction = some ? Direction::worse : Direction::none;
    std::string losing = std::to_string(row.losing_runs) + " of " + std::to_string(row.new_runs) +
                         " runs lost more";
    if (!some) row.some_runs.verdict = "within noise";
    else
        row.some_runs.verdict = row.shift.regression ? losing + ", in the loss above" : losing;
}

// The memory delta is one figure of the family, judged by two rules: its
// p-value is the smaller of theirs, doubled (Bonferroni), and each rule is
// judged at half the level the correction gives the figure.
double memory_p(const MemoryRow& row) { return std::min(1.0, 2.0 * std::min(row.shift.p, row.some_runs.p)); }

// Rescales p so that it can be read against the overall alpha. With alpha 0.05 and a member level
// of 0.0125, each rule gets 0.00625, and a p of 0.002 becomes 0.002 * 0.05 / 0.00625 = 0.016.
void judge_memory_rules(MemoryRow& row, double member_alpha, double alpha) {
    for (Judgement* rule : {&row.shift, &row.some_runs}) {
        rule->alpha = member_alpha / 2.0;
        rule->p_holm = std::min(1.0, rule->p * alpha / rule->alpha);
    }
}

// Spans of one clock say nothing of another's (counted instructions against
// the host's milliseconds): no row of them is judged.
void leave_unjudged(Comparison& c, const std::string& why) {
    for (ModeComparison& m : c.modes) {
        for (SpanRow& row : m.spans) {
            if (!row.j.judged) continue;
            row.j.judged = false;
            set_undecided(row.j, "different clock", why);
        }
        for (MemoryRow& row : m.memory) {
            if (!row.shift.judged) continue;
            for (Judgement* rule : {&row.shift, &row.some_runs}) {
                rule->judged = false;
                set_undecided(*rule, "different clock", why);
            }
        }
    }
}

void decide(Comparison& c) {
    std::vector<double> p;
    for (const ModeComparison& m : c.modes) {
        for (const SpanRow& row : m.spans) {
            if (row.j.judged) p.push_back(row.j.p);
        }
        for (const MemoryRow& row : m.memory) {
            if (row.shift.judged) p.push_back(memory_p(row));
        }
    }
    HolmResult h = holm(p, c.options.alpha);
    c.tested = p.size();
    size_t i = 0;
    for (ModeComparison& m : c.modes) {
        for (SpanRow& row : m.spans) {
            if (row.j.judged) {
                row.drift_percent = c.drift.percent_for(*row.span);
                row.j.p_holm = h.adjusted_p[i];
                row.j.alpha = h.interval_level[i++];
                decide_span(row, c.options);
                undecided_for_lone_run(row);
            } else if (row.different_work()) {
                row.j.verdict = "different work";
            }
        }
        for (MemoryRow& row : m.memory) {
            if (row.shift.judged) {
                judge_memory_rules(row, h.interval_level[i++], c.options.alpha);
                decide_memory(row, c.options);
            } else if (row.different_work()) {
                row.shift.verdict = row.some_runs.verdict = "different work";
            }
        }
    }
}

// Gives for example "cpu (5 runs, 1 did not finish)", where the 5 counts finished runs only.
std::string runs_text(const Aggregate& a) {
    std::string text = a.mode + " (" + std::to_string(a.finished) + " runs";
    if (a.unfinished > 0) text += ", " + std::to_string(a.unfinished) + " did not finish";
    return text + ")";
}

std::string modes_text(const Capture& c) {
    std::string text;
    for (const Aggregate& a : c.modes) text += (text.empty() ? "" : ", ") + runs_text(a);
    return text;
}

}  // namespace

ShiftTest span_shift_test(const std::vector<double>& base_ms, const std::vector<double>& new_ms) {
    Stats base = stats_of(base_ms);
    Stats fresh = stats_of(new_ms);
    ShiftFloors floors;
    floors.base_variance = std::pow(rounding_sd(base.median), 2);
    floors.new_variance = std::pow(rounding_sd(fresh.median), 2);
    // A run is odd only well beyond the clock's reach: two ticks at least,
    // and 0.1 % of the span, the wander of spans that count instructions.
    floors.scale =
        std::max({rounding_sd(base.median), rounding_sd(fresh.median), kOddRelativeFloor / kOddFences});
    return shift_test(logs_of(base_ms), logs_of(new_ms), floors, Degrees::welch_at_equal_sizes);
}

// The range the ratio can take when each span is off by up to one tick: 10 and 12 ms give 11 / 11
// = 1.0 to 13 / 9 = 1.44. A base of one tick or less could really be near zero, so the high end is
// then infinite, which also avoids a zero or negative divisor.
Interval tick_resolution(double base_typical_ms, double new_typical_ms) {
    Interval r;
    r.low = std::max(new_typical_ms - kTickMs, 0.0) / (base_typical_ms + kTickMs);
    r.high = base_typical_ms > kTickMs ? (new_typical_ms + kTickMs) / (base_typical_ms - kTickMs) : kInfinity;
    return r;
}

// Both ends are inclusive: 12 ms against 10 has a low end of exactly 1 and counts as explained, 13
// ms gives 12 / 11 and does not.
bool resolution_explains(const Interval& resolution) {
    return resolution.low <= 1.0 && resolution.high >= 1.0;
}

// Symmetric as a factor, not in percent: 5% covers ratios between 1 / 1.05, about 0.952, and 1.05.
bool below_threshold(double log_ratio, double threshold_percent) {
    return std::fabs(log_ratio) < std::log1p(threshold_percent / 100.0);
}

size_t recommended_runs(const std::string& mode, bool exact) {
    if (exact) return kMinRunsPerSide;
    return mode == kAllMode ? 10 : 5;
}

bool known_mode(const std::string& mode) {
    const std::vector<std::string>& modes = known_modes();
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Meaningful only after decide() has run, since span and memory regressions are set there.
int Comparison::regressions() const {
    int n = 0;
    for (const ModeComparison& m : modes) {
        n += m.runs.regression ? 1 : 0;
        for (const SpanRow& row : m.spans) n += row.j.regression ? 1 : 0;
        for (const MemoryRow& row : m.memory)
            n += (row.shift.regression ? 1 : 0) + (row.some_runs.regression ? 1 : 0);
        for (const CounterRow& row : m.counters) n += row.regression ? 1 : 0;
    }
    return n;
}

int Comparison::undecided() const {
    int n = 0;
    for (const ModeComparison& m : modes) {
        n += m.runs.undecided ? 1 : 0;
        for (const SpanRow& row : m.spans) n += row.j.undecided ? 1 : 0;
        for (const MemoryRow& row : m.memory) n += row.shift.undecided ? 1 : 0;
    }
    return n == 0 && tested == 0 ? 1 : n;
}

Comparison compare(Capture base, Capture fresh, const CompareOptions& options) {
    place_unfinished(base, &fresh);
    place_unfinished(fresh, &base);
    Comparison c;
    c.options = options;
    c.base_provenance = provenance_of(base);
    c.new_provenance = provenance_of(fresh);
    c.drift = drift_rule(c.base_provenance, c.new_provenance, options.drift_percent);
    for (const Aggregate& b : base.modes) {
        const Aggregate* f = fresh.mode(b.mode);
        if (f) c.modes.push_back(compare_mode(b, *f, options, c.drift.memory_kb(b.mode)));
        else
            c.base_only.push_back(runs_text(b));
    }
    for (const Aggregate& f : fresh.modes) {
        if (!base.mode(f.mode)) c.new_only.push_back(runs_text(f));
    }
    if (c.modes.empty()) {
        throw InputError("no mode in common: base has " + modes_text(base) + ", new has " +
                         modes_text(fresh));
    }
    c.base_provenance = provenance_of(base);
    c.new_provenance = provenance_of(fresh);
    if (different_clocks(c.base_provenance, c.new_provenance)) leave_unjudged(c, "different clock");
    decide(c);
    c.base_unparsed = base.unparsed;
    c.new_unparsed = fresh.unparsed;
    return c;
}

}  // namespace bench_report
