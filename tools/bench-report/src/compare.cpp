#include "compare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "log_reader.h"
#include "text_table.h"

namespace bench_report {
namespace {

const FigureSeries* find_series(const Aggregate& a, const FigureDef& def) {
    for (const FigureSeries& s : a.figures) {
        if (s.def == &def) return &s;
    }
    return nullptr;
}

double change_percent(double base, double fresh) {
    if (base != 0.0) return (fresh - base) / std::fabs(base) * 100.0;
    if (fresh == 0.0) return 0.0;
    return fresh > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

long long shorter_span(long long a, long long b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

void judge(FigureVerdict& v) {
    v.change_percent = change_percent(v.base.median, v.fresh.median);
    v.noise_percent = std::max({kNoiseFloorPercent, v.base.spread_percent, v.fresh.spread_percent});
    if (std::fabs(v.change_percent) <= v.noise_percent) {
        v.verdict = "within noise";
        return;
    }
    bool better = v.def->better == Better::higher ? v.change_percent > 0 : v.change_percent < 0;
    v.verdict = better ? "faster" : "slower";
    bool low = v.shortest_span_ms >= 0 && v.shortest_span_ms < kLowConfidenceSpanMs;
    if (low) {
        v.verdict += " (low confidence, not counted)";
        return;
    }
    v.regression = !better;
}

FigureVerdict compare_figure(const FigureDef& def, const FigureSeries* base, const FigureSeries* fresh) {
    FigureVerdict v;
    v.def = &def;
    v.in_base = base != nullptr;
    v.in_new = fresh != nullptr;
    if (base) v.base = base->stats();
    if (fresh) v.fresh = fresh->stats();
    if (!base || !fresh) {
        v.verdict = base ? "missing in new" : "missing in base";
        return v;
    }
    v.shortest_span_ms = shorter_span(base->shortest_span_ms, fresh->shortest_span_ms);
    judge(v);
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
        else v.verdict = new_rate < base_rate ? "fell" : "ok";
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

std::string marker(bool regression) { return regression ? "REGRESSION" : ""; }

void write_figures(const Comparison& c, std::ostream& out) {
    std::vector<Row> rows = {{"figure", "unit", "better", "base", "new", "change", "noise", "verdict", ""}};
    for (const FigureVerdict& v : c.figures) {
        rows.push_back({v.def->name, v.def->unit, better_name(v.def->better),
                        v.in_base ? number_text(v.base.median) : "-", v.in_new ? number_text(v.fresh.median) : "-",
                        v.in_base && v.in_new ? percent_text(v.change_percent) : "-",
                        v.in_base && v.in_new ? number_text(v.noise_percent, 1) + "%" : "-", v.verdict,
                        marker(v.regression)});
        if (v.shortest_span_ms >= 0 && v.shortest_span_ms < kLowConfidenceSpanMs) {
            rows.back()[7] += ", span " + std::to_string(v.shortest_span_ms) + " ms: " +
                              confidence_text(v.shortest_span_ms);
        }
    }
    write_table(rows, out);
}

void write_counters(const Comparison& c, std::ostream& out) {
    if (c.counters.empty()) return;
    std::vector<Row> rows = {{"counter", "base", "new", "verdict", ""}};
    for (const CounterVerdict& v : c.counters) {
        rows.push_back({v.name, std::to_string(v.base_total), std::to_string(v.new_total), v.verdict,
                        marker(v.regression)});
    }
    out << "\n";
    write_table(rows, out);
}

void write_memory(const MemoryVerdict& m, std::ostream& out) {
    out << "\n";
    if (!m.present) {
        out << "memory delta: not on both sides\n";
        return;
    }
    std::string verdict = m.regression ? "loss grew by " + number_text(m.loss_growth_kb, 0) + " kB" : "within noise";
    std::vector<Row> rows = {
        {"memory delta (kB, median)", "base", "new", "noise", "verdict", ""},
        {"ram-delta delta", number_text(m.base.median, 0), number_text(m.fresh.median, 0),
         number_text(m.noise_kb, 0) + " kB", verdict, marker(m.regression)}};
    write_table(rows, out);
}

}  // namespace

int Comparison::regressions() const {
    int n = memory.regression ? 1 : 0;
    for (const FigureVerdict& v : figures) n += v.regression ? 1 : 0;
    for (const CounterVerdict& v : counters) n += v.regression ? 1 : 0;
    return n;
}

Comparison compare(const Aggregate& base, const Aggregate& fresh) {
    if (base.mode != fresh.mode) {
        throw InputError("mixed modes: base is '" + base.mode + "', new is '" + fresh.mode + "'");
    }
    Comparison c;
    c.mode = base.mode;
    c.base_runs = base.runs.size();
    c.new_runs = fresh.runs.size();
    for (const FigureDef& def : figure_defs()) {
        if (!def.gate) continue;
        const FigureSeries* b = find_series(base, def);
        const FigureSeries* f = find_series(fresh, def);
        if (b || f) c.figures.push_back(compare_figure(def, b, f));
    }
    c.counters = compare_counters(base, fresh);
    c.memory = compare_memory(base, fresh);
    c.base_unparsed = base.unparsed.size();
    c.new_unparsed = fresh.unparsed.size();
    return c;
}

void write_comparison(const Comparison& c, std::ostream& out) {
    out << "mode " << c.mode << ", base " << c.base_runs << " run(s), new " << c.new_runs << " run(s)\n";
    out << "noise: the larger of " << number_text(kNoiseFloorPercent, 0)
        << "% and the spread (max-min)/median of either side's repeats\n\n";
    write_figures(c, out);
    write_counters(c, out);
    write_memory(c.memory, out);
    out << "\nunparsed [bench] lines: base " << c.base_unparsed << ", new " << c.new_unparsed << "\n";
    int n = c.regressions();
    out << "result: " << (n == 0 ? std::string("no regression") : std::to_string(n) + " regression(s)") << "\n";
}

}  // namespace bench_report
