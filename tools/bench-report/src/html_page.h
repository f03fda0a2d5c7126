// Reports as one self-contained HTML page: the style inline, the charts as
// inline SVG, no script and nothing fetched (the page's content security
// policy forbids every load), so that the file opens from disk anywhere,
// reads at 1280 px without scrolling sideways and prints on A4.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "text_table.h"

namespace bench_report {

// Text for HTML or SVG, from a log or anywhere else: control characters,
// bidirectional overrides and bytes that are not UTF-8 shown as escapes
// (shown_text), then &, <, >, " and ' as references, so that no log line
// can open an element, end one or reorder what is shown.
std::string html_text(const std::string& text);

// An element holding text: <tag class="cls">text</tag>, the text escaped.
std::string html_element(const std::string& tag, const std::string& text, const std::string& cls = "");

struct HtmlTable {
    Row header;
    std::vector<Row> rows;
    std::vector<std::string> row_classes;  // per row, empty or a class such as "regression"
    std::vector<bool> numeric;             // per column: right-aligned, kept on one line
    std::string caption;
    std::string cls;  // the table's class, which names what it lists ("figures", "builds")
};

std::string html_table(const HtmlTable& table);

// The whole page: `body` is HTML made with the functions above.
void write_html_page(const std::string& title, const std::string& body, std::ostream& out);

}  // namespace bench_report
