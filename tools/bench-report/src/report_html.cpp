/*
 * Assembles HTML fragments from table rows, messages and charts, leaving the markup of elements
 * and tables to the helpers of html_page.h. html_provenance goes through html_rows, which takes
 * the first row as the header.
 */
#include "report_html.h"

#include "html_page.h"

namespace bench_report {

std::string html_provenance(const std::vector<std::string>& names,
                            const std::vector<const Provenance*>& sides) {
    std::vector<Row> rows = provenance_rows(names, sides, false);
    // A single row is the bare header, which means no side gave provenance.
    if (rows.size() == 1) return "";
    return html_rows(rows, "provenance", "Provenance");
}

std::string html_notes(const std::vector<std::string>& warnings, const std::vector<std::string>& caveats) {
    std::string out;
    for (const std::string& w : warnings) out += html_element("p", "warning: " + w, "warning") + "\n";
    for (const std::string& c : caveats) out += html_element("p", "caveat: " + c, "caveat") + "\n";
    return out;
}

std::string html_rows(const std::vector<Row>& rows, const std::string& cls, const std::string& caption) {
    HtmlTable table;
    table.cls = cls;
    table.caption = caption;
    if (rows.empty()) return html_table(table);
    table.header = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
        table.rows.push_back(rows[r]);
        // rfind with position 0 tests for a prefix, so "REGRESSION" followed by more text is
        // marked too.
        bool marked = !rows[r].empty() && rows[r].back().rfind("REGRESSION", 0) == 0;
        // Pushed for every row, empty when unmarked, so that row_classes stays index for index
        // with rows.
        table.row_classes.push_back(marked ? "regression" : "");
    }
    return html_table(table);
}

std::string html_chart(const Chart& chart, const std::string& caption) {
    return "<figure class=\"chart\">\n" + svg_chart(chart) + html_element("figcaption", caption) +
           "\n</figure>\n";
}

}  // namespace bench_report
