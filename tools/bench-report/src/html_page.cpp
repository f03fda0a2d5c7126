/*
 * Builds HTML as strings, from single text values up to the finished page. Text for element
 * contents and attribute values goes through html_text; html_element wraps the result in a tag,
 * and html_table composes its caption and cells from html_element. write_html_page escapes only
 * the title and copies the body as it stands, so escaping has to happen while the body is put
 * together. The table code and the stylesheet share class names, and a name changed on one side
 * alone loses its styling without an error.
 */
#include "html_page.h"

#include "text_safety.h"

namespace bench_report {
namespace {

// Goes into the page's style element unescaped. The selectors rely on classes set elsewhere: "num"
// comes from html_table, while the row and table classes come from the caller's HtmlTable.
const char* kStyle = R"(
:root { color-scheme: light; }
body { font: 14px/1.45 system-ui, "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #1b1b1b;
       background: #fff; max-width: 1200px; margin: 0 auto; padding: 12px 24px 32px; }
h1 { font-size: 21px; margin: 8px 0 4px; }
h2 { font-size: 17px; margin: 28px 0 6px; padding-bottom: 2px; border-bottom: 1px solid #d6d6d6; }
h3 { font-size: 15px; margin: 18px 0 4px; }
p { margin: 6px 0; }
table { border-collapse: collapse; width: 100%; margin: 6px 0 14px; font-variant-numeric: tabular-nums; }
caption { text-align: left; font-weight: 600; padding: 2px 0; }
th, td { border-bottom: 1px solid #e2e2e2; padding: 3px 6px; text-align: left; vertical-align: top;
         overflow-wrap: break-word; }
/* Hashes and paths have no spaces to break at. */
table.provenance td, table.builds td { overflow-wrap: anywhere; }
th { background: #f2f2f2; font-weight: 600; }
td.num, th.num { text-align: right; white-space: nowrap; }
tr.regression td { background: #fbe4e4; }
tr.improvement td { background: #e6f4e8; }
tr.unfinished td { background: #fff4dc; }
.warning { border-left: 4px solid #c77700; background: #fff6e5; padding: 6px 10px; }
.caveat { border-left: 4px solid #6d5bd0; background: #f1effc; padding: 6px 10px; }
.result { font-size: 16px; font-weight: 600; }
.muted { color: #555; }
figure.chart { margin: 6px 0 18px; break-inside: avoid; }
figure.chart figcaption { color: #444; font-size: 12px; }
svg.chart { display: block; width: 100%; height: auto; }
details > summary { cursor: pointer; color: #333; }
@page { size: A4; margin: 12mm; }
@media print {
  body { max-width: none; padding: 0; font-size: 9.5pt; }
  h2, h3 { break-after: avoid; }
  tr, figure.chart { break-inside: avoid; }
  /* A wide table on a narrow sheet may break a word rather than the page's edge. */
  th, td { overflow-wrap: anywhere; padding: 2px 4px; }
  details > summary { display: none; }
}
)";

}  // namespace

std::string html_text(const std::string& raw) {
    // Control characters, bidirectional overrides and bytes that are not
    // UTF-8 become visible escapes first, as in every other form of the
    // reports; what is left is plain UTF-8.
    const std::string text = shown_text(raw);
    std::string out;
    out.reserve(text.size());
    // Each byte is looked at once, so the & of a reference just written is not escaped again: a<b
    // becomes a&lt;b. Bytes of a multi-byte UTF-8 character are all 0x80 or above, match no case
    // and are copied unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The tag is written unescaped, so it must be a plain element name. The text is escaped here, so
// markup passed in would show as literal characters; nested elements have to be joined by hand, as
// html_table does.
std::string html_element(const std::string& tag, const std::string& text, const std::string& cls) {
    std::string open = "<" + tag;
    if (!cls.empty()) open += " class=\"" + html_text(cls) + "\"";
    return open + ">" + html_text(text) + "</" + tag + ">";
}

std::string html_table(const HtmlTable& table) {
    // The numeric list may be shorter than the row: with {false, true}, column 1 gets class "num"
    // and column 2 counts as text.
    auto cell = [&table](const char* tag, size_t column, const std::string& text) {
        bool numeric = column < table.numeric.size() && table.numeric[column];
        return html_element(tag, text, numeric ? "num" : "");
    };
    std::string out = table.cls.empty() ? "<table>\n" : "<table class=\"" + html_text(table.cls) + "\">\n";
    if (!table.caption.empty()) out += html_element("caption", table.caption) + "\n";
    out += "<thead><tr>";
    for (size_t c = 0; c < table.header.size(); ++c) out += cell("th", c, table.header[c]);
    out += "</tr></thead>\n<tbody>\n";
    for (size_t r = 0; r < table.rows.size(); ++r) {
        // Rows beyond the end of row_classes get no class.
        const std::string cls = r < table.row_classes.size() ? table.row_classes[r] : "";
        out += cls.empty() ? "<tr>" : "<tr class=\"" + html_text(cls) + "\">";
        // A row is written with the cells it has; short rows are not padded to the header's width.
        for (size_t c = 0; c < table.rows[r].size(); ++c) out += cell("td", c, table.rows[r][c]);
        out += "</tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

void write_html_page(const std::string& title, const std::string& body, std::ostream& out) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        // Nothing may be fetched: no script, no image, no font, no frame.
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        << "<title>" << html_text(title) << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n"
        << body << "</body>\n</html>\n";
}

}  // namespace bench_report
