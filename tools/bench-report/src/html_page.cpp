#include "html_page.h"

namespace bench_report {
namespace {

const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included).
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&s](size_t at) { return static_cast<unsigned char>(s[at]); };
    const unsigned char lead = byte(i);
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (n == 0 || i + n > s.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return n;
}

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
         overflow-wrap: anywhere; }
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
  details > summary { display: none; }
}
)";

}  // namespace

std::string html_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t n = utf8_length(text, i);
            // C1 controls (U+0080 to U+009F) are as invisible as C0 ones.
            bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (n == 0 || c1) {
                out += kReplacement;
                i += n == 0 ? 1 : n;
                continue;
            }
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&#39;"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += c == '\t' ? " " : kReplacement;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string html_element(const std::string& tag, const std::string& text, const std::string& cls) {
    std::string open = "<" + tag;
    if (!cls.empty()) open += " class=\"" + html_text(cls) + "\"";
    return open + ">" + html_text(text) + "</" + tag + ">";
}

std::string html_table(const HtmlTable& table) {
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
        const std::string cls = r < table.row_classes.size() ? table.row_classes[r] : "";
        out += cls.empty() ? "<tr>" : "<tr class=\"" + html_text(cls) + "\">";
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
