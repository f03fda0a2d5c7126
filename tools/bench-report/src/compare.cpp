#include "compare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "holm.h"
#include "log_reader.h"

namespace bench_report {
namespace {

// The span each rate is computed from.
std::string span_name_of(const FigureDef& def) {
    if (def.unit == "ms") return def.name;
    if (def.tag == "disk-stress") return "disk-stress elapsed";
    const std::string rate = " throughput";
    if (def.name.size() > rate.size() &&
        def.name.compare(def.name.size() - rate.size(), rate.size(), rate) == 0) {
        return def.name.substr(0, def.name.size() - rate.size()) + " elapsed";
    }
    return "";
}

const FigureDef* def_named(const std::string& name) {
    for (const FigureDef& def : figure_defs()) {
        if (def.name == name) return &def;
    }
    return nullptr;
}

const FigureSeries* find_series(const Aggregate& a, const FigureDef& def) {
    for (const FigureSeries& s : a.figures) {
        if (s.def == &def) return &s;
    }
    return nullptr;
}

long long shorter_span(long long a, long long b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

FigureVerdict figure_row(const FigureDef& def, const Aggregate& base, const Aggregate& fresh) {
    FigureVerdict v;
    v.def = &def;
    v.span_def = def_named(span_name_of(def));
    const FigureSeries* b = find_series(base, def);
    const FigureSeries* f = find_series(fresh, def);
    v.in_base = b != nullptr;
    v.in_new = f != nullptr;
    if (b) v.base = b->stats();
    if (f) v.fresh = f->stats();
    if (b && f) v.shortest_span_ms = shorter_span(b->shortest_span_ms, f->shortest_span_ms);
    if (!b || !f) {
        v.verdict = b ? "missing in new" : "missing in base";
        return v;
    }
    if (v.is_span()) v.test = test_spans(b->values, f->values);
    return v;
}

std::vector<CounterVerdict> compare_counters(const Aggregate& base, const Aggregate& fresh) {
    std::set<std::string> names;
    for (const auto& entry : base.counters) names.insert(entry.first);
    for (const auto& entry : fresh.counters) names.insert(entry.first);
    std::vector<CounterVerdict> out;
    for (const std::string& name : names) {
        CounterVerdict v;
        v.name = name;
        v.base_total = base.counters.count(name) ? base.counters.at(name) : 0;
        v.new_total = fresh.counters.count(name) ? fresh.counters.at(name) : 0;
        // Per run, so that logs with different numbers of repeats compare fairly.
        double base_rate = static_cast<double>(v.base_total) / static_cast<double>(base.runs.size());
        double new_rate = static_cast<double>(v.new_total) / static_cast<double>(fresh.runs.size());
        v.regression = new_rate > base_rate;
        if (v.regression) v.verdict = v.base_total == 0 ? "became non-zero" : "rose";
        else
            v.verdict = new_rate < base_rate ? "fell" : "ok";
        out.push_back(v);
    }
    return out;
}

MemoryVerdict compare_memory(const Aggregate& base, const Aggregate& fresh) {
    MemoryVerdict m;
    if (base.memory_deltas_kb.empty() || fresh.memory_deltas_kb.empty()) return m;
    m.present = true;
    m.base = stats_of(base.memory_deltas_kb);
    m.fresh = stats_of(fresh.memory_deltas_kb);
    // A delta is after minus before: the more negative, the more memory lost.
    m.loss_growth_kb = m.base.median - m.fresh.median;
    m.noise_kb = std::max({kMemoryNoiseFloorKb, m.base.max - m.base.min, m.fresh.max - m.fresh.min});
    m.regression = m.loss_growth_kb > m.noise_kb;
    return m;
}

ModeComparison compare_mode(const Aggregate& base, const Aggregate& fresh) {
    ModeComparison c;
    c.mode = base.mode;
    c.base_runs = base.runs.size();
    c.new_runs = fresh.runs.size();
    for (const FigureDef& def : figure_defs()) {
        if (def.better == Better::none) continue;
        if (find_series(base, def) || find_series(fresh, def))
            c.figures.push_back(figure_row(def, base, fresh));
    }
    c.counters = compare_counters(base, fresh);
    c.memory = compare_memory(base, fresh);
    return c;
}

std::string too_few_text(const SpanTest& t) {
    return "too few runs to test (" + std::to_string(t.base_n) + " and " + std::to_string(t.new_n) + ", " +
           std::to_string(kMinRunsPerSide) + " per side needed)";
}

// The verdict of a tested span, from its corrected p-value.
void decide_span(FigureVerdict& v, const CompareOptions& o, double p_holm, double level) {
    const SpanTest& t = v.test;
    v.judged = true;
    v.p_holm = p_holm;
    v.interval_level = level;
    v.interval = ratio_interval(t, level);
    v.ratio = t.ratio;
    bool significant = p_holm < o.alpha;
    bool beyond_resolution = !t.resolution_explains();
    bool large = std::fabs(t.log_ratio) >= std::log1p(o.threshold_percent / 100.0);
    if (!beyond_resolution) {
        v.verdict = "within clock resolution";
    } else if (!significant) {
        v.verdict = "within noise";
    } else if (!large) {
        v.verdict = "below threshold";
    } else {
        v.direction = t.log_ratio > 0 ? Direction::slower : Direction::faster;
        v.verdict = v.direction == Direction::slower ? "slower" : "faster";
        v.regression = v.direction == Direction::slower;
    }
}

// A rate takes its span's verdict; its ratio and interval are the inverse.
void follow_span(FigureVerdict& rate, const FigureVerdict& span) {
    rate.test = span.test;
    rate.judged = span.judged;
    rate.p_holm = span.p_holm;
    rate.interval_level = span.interval_level;
    rate.direction = span.direction;
    rate.verdict = span.verdict;
    rate.regression = span.regression;
    bool inverse = rate.def->better == Better::higher;
    rate.ratio = inverse ? 1.0 / span.ratio : span.ratio;
    rate.interval = inverse ? Interval{1.0 / span.interval.high, 1.0 / span.interval.low} : span.interval;
}

void decide(Comparison& c) {
    std::vector<FigureVerdict*> tested;
    for (ModeComparison& m : c.modes) {
        for (FigureVerdict& v : m.figures) {
            if (!v.is_span() || !v.in_base || !v.in_new) continue;
            if (v.test.testable) {
                tested.push_back(&v);
                continue;
            }
            v.verdict = too_few_text(v.test);
            v.ratio = v.test.ratio;
        }
    }
    std::vector<double> p;
    for (const FigureVerdict* v : tested) p.push_back(v->test.p);
    HolmResult h = holm(p, c.options.alpha);
    for (size_t i = 0; i < tested.size(); ++i)
        decide_span(*tested[i], c.options, h.adjusted_p[i], h.interval_level[i]);
    c.spans_tested = tested.size();
    for (ModeComparison& m : c.modes) {
        for (FigureVerdict& rate : m.figures) {
            if (rate.is_span() || !rate.in_base || !rate.in_new) continue;
            // A rate is judged only through its span: without the span on
            // both sides it says why the span was not judged.
            rate.verdict = "no span on both sides";
            for (const FigureVerdict& span : m.figures) {
                if (&span == &rate || span.def != rate.span_def) continue;
                if (span.in_base && span.in_new) follow_span(rate, span);
                else
                    rate.verdict = "span " + span.verdict;
            }
        }
    }
}

const Aggregate* find_mode(const Capture& c, const std::string& mode) {
    for (const Aggregate& a : c.modes) {
        if (a.mode == mode) return &a;
    }
    return nullptr;
}

std::string runs_text(const Aggregate& a) {
    return a.mode + " (" + std::to_string(a.runs.size()) + " run(s))";
}

std::string modes_text(const Capture& c) {
    std::string text;
    for (const Aggregate& a : c.modes) text += (text.empty() ? "" : ", ") + runs_text(a);
    return text;
}

}  // namespace

int Comparison::regressions() const {
    int n = 0;
    for (const ModeComparison& m : modes) {
        n += m.memory.regression ? 1 : 0;
        for (const FigureVerdict& v : m.figures) n += v.regression && v.is_span() ? 1 : 0;
        for (const CounterVerdict& v : m.counters) n += v.regression ? 1 : 0;
    }
    return n;
}

int Comparison::undecided() const {
    int n = 0;
    for (const ModeComparison& m : modes) {
        for (const FigureVerdict& v : m.figures)
            n += v.is_span() && v.in_base && v.in_new && !v.judged ? 1 : 0;
    }
    return n;
}

Comparison compare(const Capture& base, const Capture& fresh, const CompareOptions& options) {
    Comparison c;
    c.options = options;
    for (const Aggregate& b : base.modes) {
        const Aggregate* f = find_mode(fresh, b.mode);
        if (f) c.modes.push_back(compare_mode(b, *f));
        else
            c.base_only.push_back(runs_text(b));
    }
    for (const Aggregate& f : fresh.modes) {
        if (!find_mode(base, f.mode)) c.new_only.push_back(runs_text(f));
    }
    if (c.modes.empty()) {
        throw InputError("no mode in common: base has " + modes_text(base) + ", new has " +
                         modes_text(fresh));
    }
    decide(c);
    c.base_unparsed = base.unparsed.size();
    c.new_unparsed = fresh.unparsed.size();
    return c;
}

}  // namespace bench_report
