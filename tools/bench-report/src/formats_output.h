// The line catalogue, written for programs that read result lines
// themselves (the LAVA job's result patterns are made from it, bench-vm
// checks baselines with its provenance keys), so that what a line means is
// written down once, in line_formats.cpp.
#pragma once

#include <ostream>

namespace bench_report {

// One JSON document, version 2 ("format": 2). Readers of version 1 read on:
// it kept every key it had.
//
// "lines": per line, in the table's order, its "tag", "kind", "failure",
// "pattern", "placeholders" [{"name", "type", "unit"}], "roles" (of
// "starts-run", "starts-benchmark", "closes-run", "figure", "work",
// "counter", "memory-delta", "failure"), "work" (the fields that name the
// work of the figures it times, a list), "rates" (its fields that are
// figures timed by a span), "failures" (for a failure line that counts
// what failed, the field that says how many; null for one failure), and, for a line that spoils an
// earlier one, "spoils" {"kind", "between"}. `pattern` is the printed line
// with each value written as {name:type} or {name:type:unit}; type is "u"
// (unsigned digits), "i" (signed digits), "f" (a number with two decimals)
// or "s" (any text, maybe empty); unit is null for plain counts and texts.
//
// "figures": in the order shown, each {"name", "tag", "kind", "field",
// "unit", "better" ("higher", "lower" or null), "span" (the figure that
// times it; null for none), "rate" (a figure timed by another: a rate),
// "work_kind", "growth"}.
//
// "benchmarks": in the order bench.elf runs them, {"tag", "in_all"};
// "modes": every mode bench.elf takes.
//
// "provenance": the keys of the provenance line, in the order of its
// table, each {"key", "label" (null: not shown), "scope" ("run", "setup"
// or "kernel"), "tree_option" (null for none), "adds"}.
void write_formats_json(std::ostream& out);

}  // namespace bench_report
