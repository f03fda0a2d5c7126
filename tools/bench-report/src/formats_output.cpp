/*
 * Turns the tables behind the line catalogue into one JSON document. Each helper walks one table,
 * or one line's pattern, and returns an array in table order. write_formats_json puts these arrays
 * under top-level keys and prints the result. Lines and figures live in separate tables joined by
 * tag and kind together, so a line's roles and rates are looked up in the figure table on every
 * call.
 */
#include "formats_output.h"

#include <nlohmann/json.hpp>
#include <string>

#include "figures.h"
#include "line_formats.h"

namespace bench_report {
namespace {

// The placeholders of a pattern, in order: {name:type} or {name:type:unit}.
nlohmann::json placeholders(const std::string& pattern) {
    // Made an array explicitly: a pattern without placeholders then prints as [], where a
    // default-constructed value would print as null.
    nlohmann::json list = nlohmann::json::array();
    for (const PatternPiece& piece : pattern_pieces(pattern)) {
        if (!piece.placeholder) continue;
        nlohmann::json p;
        p["name"] = piece.name;
        p["type"] = piece.type;
        // Tests has_unit, not the text, so {name:type} gives null while a unit that was written is
        // kept as a string.
        p["unit"] = piece.has_unit ? nlohmann::json(piece.unit) : nlohmann::json();
        list.push_back(p);
    }
    return list;
}

// Readers see one form of "nothing": a null pointer and an empty string both become JSON null. The
// pointer is tested first, since the second test dereferences it.
nlohmann::json text_or_null(const char* text) {
    return text == nullptr || *text == '\0' ? nlohmann::json() : nlohmann::json(text);
}

bool has_figures(const LineFormat& f) {
    for (const FigureDef& def : figure_defs()) {
        if (def.tag == f.tag && def.kind == f.kind) return true;
    }
    return false;
}

// A figure that is itself a span is no rate, even if it names a span of its own.
bool is_rate(const FigureDef& def) { return !def.span.empty() && !def.is_span(); }

// The fields of a line that are rates: figures timed by a span.
nlohmann::json rate_fields(const LineFormat& f) {
    nlohmann::json list = nlohmann::json::array();
    for (const FigureDef& def : figure_defs()) {
        if (def.tag == f.tag && def.kind == f.kind && is_rate(def)) list.push_back(def.field);
    }
    return list;
}

// Roles are not exclusive: a line gets every one that applies, in this fixed order, or an empty
// list.
nlohmann::json roles(const LineFormat& f) {
    nlohmann::json list = nlohmann::json::array();
    if (f.has(kStartsRun)) list.push_back("starts-run");
    if (f.has(kStartsBenchmark)) list.push_back("starts-benchmark");
    if (f.has(kClosesRun)) list.push_back("closes-run");
    if (has_figures(f)) list.push_back("figure");
    if (f.work != nullptr) list.push_back("work");
    if (f.has(kCounter)) list.push_back("counter");
    if (f.has(kMemoryDelta)) list.push_back("memory-delta");
    if (f.failure()) list.push_back("failure");
    return list;
}

nlohmann::json lines_json() {
    nlohmann::json lines = nlohmann::json::array();
    for (const LineFormat& f : line_formats()) {
        nlohmann::json line;
        line["tag"] = f.tag;
        line["kind"] = f.kind;
        line["failure"] = f.failure();
        line["pattern"] = f.pattern;
        line["placeholders"] = placeholders(f.pattern);
        line["roles"] = roles(f);
        line["work"] = f.work_fields();
        line["rates"] = rate_fields(f);
        line["failures"] = text_or_null(f.failures);
        // The "spoils" key is left out, not null, for a line that spoils nothing. Its "between" is
        // a list of one kind, or an empty one.
        if (f.spoils != nullptr) {
            nlohmann::json between = nlohmann::json::array();
            if (f.between != nullptr) between.push_back(f.between);
            line["spoils"] = {{"kind", f.spoils}, {"between", between}};
        }
        lines.push_back(line);
    }
    return lines;
}

nlohmann::json figures_json() {
    nlohmann::json figures = nlohmann::json::array();
    for (const FigureDef& def : figure_defs()) {
        nlohmann::json f;
        f["name"] = def.name;
        f["tag"] = def.tag;
        f["kind"] = def.kind;
        f["field"] = def.field;
        f["unit"] = text_or_null(def.unit.c_str());
        f["better"] = def.better == Better::none ? nlohmann::json() : nlohmann::json(better_name(def.better));
        f["span"] = text_or_null(def.span.c_str());
        f["rate"] = is_rate(def);
        f["work_kind"] = def.work_kind;
        f["growth"] = def.growth;
        figures.push_back(f);
    }
    return figures;
}

nlohmann::json provenance_json() {
    nlohmann::json keys = nlohmann::json::array();
    for (const ProvenanceKey& k : provenance_keys()) {
        // Each inner pair starts with a string, which is what makes nlohmann::json build an object
        // here rather than an array of arrays.
        keys.push_back({{"key", k.key},
                        {"label", text_or_null(k.label)},
                        {"scope", scope_name(k.scope)},
                        {"tree_option", text_or_null(k.tree_option)},
                        {"adds", k.adds}});
    }
    return keys;
}

}  // namespace

void write_formats_json(std::ostream& out) {
    nlohmann::json benchmarks = nlohmann::json::array();
    for (const BenchmarkFormat& b : benchmark_formats())
        benchmarks.push_back({{"tag", b.tag}, {"in_all", b.in_all}});
    nlohmann::json doc;
    doc["format"] = 2;
    doc["lines"] = lines_json();
    doc["figures"] = figures_json();
    doc["benchmarks"] = benchmarks;
    doc["modes"] = known_modes();
    doc["provenance"] = provenance_json();
    // nlohmann::json sorts object keys by name, so the assignments above don't set the printed
    // order; only arrays keep theirs. dump throws on text that is not UTF-8.
    out << doc.dump(2) << "\n";
}

}  // namespace bench_report
