#include "summary.h"

#include "text_table.h"

namespace bench_report {
namespace {

void write_figures(const Aggregate& a, std::ostream& out) {
    std::vector<Row> rows = {{"figure", "unit", "better", "runs", "median", "min", "max", "spread", "confidence"}};
    for (const FigureSeries& s : a.figures) {
        Stats st = s.stats();
        rows.push_back({s.def->name, s.def->unit, better_name(s.def->better), std::to_string(st.n),
                        number_text(st.median), number_text(st.min), number_text(st.max),
                        number_text(st.spread_percent, 1) + "%", confidence_text(s.shortest_span_ms)});
    }
    write_table(rows, out);
}

void write_counters(const Aggregate& a, std::ostream& out) {
    if (a.counters.empty()) return;
    std::vector<Row> rows = {{"counter", "total"}};
    for (const auto& [name, total] : a.counters) rows.push_back({name, std::to_string(total)});
    out << "\n";
    write_table(rows, out);
}

void write_memory(const Aggregate& a, std::ostream& out) {
    out << "\n";
    if (a.memory_deltas_kb.empty()) {
        out << "memory delta: no [ram-delta] figures\n";
        return;
    }
    Stats st = stats_of(a.memory_deltas_kb);
    std::vector<Row> rows = {{"memory delta (kB, negative: free memory shrank)", "runs", "median", "min", "max"},
                             {"ram-delta delta", std::to_string(st.n), number_text(st.median, 0),
                              number_text(st.min, 0), number_text(st.max, 0)}};
    write_table(rows, out);
}

}  // namespace

void write_summary(const Aggregate& a, std::ostream& out) {
    out << "mode " << a.mode << ", " << a.runs.size() << " run(s)\n\n";
    write_figures(a, out);
    write_counters(a, out);
    write_memory(a, out);
    out << "\n";
    write_unparsed(a.unparsed, out);
}

}  // namespace bench_report
