#include "lava_log.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "line_formats.h"

namespace bench_report {
namespace {

const std::string kProvenance = "[bench-meta] provenance ";
const std::string kMetaTag = "[bench-meta]";
const std::string kMarkHead = "bench-vm-";
const std::string kStart = "start";
const std::string kExit = "bench.elf exit=";
// The first record of every job's log: a file of several jobs' logs, one
// after another, starts a new job at each.
const std::string kJobStart = "lava-dispatcher, installed at version";
// The dispatcher writes no record of a million characters or more (it puts
// "<line way too long ...>" in the place of such a message): a longer line
// is plain text, and goes through as such instead of being held.
constexpr size_t kLongestRecord = 1 << 20;

bool starts_with(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A YAML flow scalar starting at `at`: plain, 'single' or "double" quoted.
// Sets `at` past it; false when it is malformed.
class ScalarReader {
public:
    ScalarReader(const std::string& text, size_t& at) : text_(text), at_(at) {}

    bool read(std::string& out, bool& quoted) {
        out.clear();
        quoted = at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\'');
        if (!quoted) return plain(out);
        return text_[at_] == '"' ? double_quoted(out) : single_quoted(out);
    }

private:
    // Up to the next ", " or "}" of the mapping (or ": " after a key).
    bool plain(std::string& out) {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == '}' || c == ',') break;
            if (c == ':' && (at_ + 1 == text_.size() || text_[at_ + 1] == ' ')) break;
            out += c;
            ++at_;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return !out.empty();
    }

    bool single_quoted(std::string& out) {
        for (++at_; at_ < text_.size(); ++at_) {
            if (text_[at_] != '\'') {
                out += text_[at_];
                continue;
            }
            if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
                out += '\'';
                ++at_;
                continue;
            }
            ++at_;
            return true;
        }
        return false;
    }

    bool double_quoted(std::string& out) {
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++at_ == text_.size() || !escape(out)) return false;
        }
        return false;
    }

    // The escape after a backslash, at `at_`; leaves `at_` on its last character.
    bool escape(std::string& out) {
        char c = text_[at_];
        switch (c) {
        case '0': out += '\0'; return true;
        case 'a': out += '\a'; return true;
        case 'b': out += '\b'; return true;
        case 't':
        case '\t': out += '\t'; return true;
        case 'n': out += '\n'; return true;
        case 'v': out += '\v'; return true;
        case 'f': out += '\f'; return true;
        case 'r': out += '\r'; return true;
        case 'e': out += '\x1b'; return true;
        case ' ':
        case '"':
        case '/':
        case '\\': out += c; return true;
        case 'N': return code_point(0x85, out);
        case '_': return code_point(0xA0, out);
        case 'L': return code_point(0x2028, out);
        case 'P': return code_point(0x2029, out);
        case 'x': return hex(2, out);
        case 'u': return hex(4, out);
        case 'U': return hex(8, out);
        default: return false;
        }
    }

    bool hex(size_t digits, std::string& out) {
        if (at_ + digits >= text_.size()) return false;
        unsigned long value = 0;
        for (size_t i = 1; i <= digits; ++i) {
            char c = text_[at_ + i];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            value = value * 16 + static_cast<unsigned long>(d);
        }
        at_ += digits;
        return code_point(value, out);
    }

    // Appends a code point as UTF-8.
    static bool code_point(unsigned long cp, std::string& out) {
        if (cp > 0x10FFFF) return false;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }

    const std::string& text_;
    size_t& at_;
};

void skip_spaces(const std::string& s, size_t& at) {
    while (at < s.size() && s[at] == ' ') ++at;
}

// Skips a nested mapping or list (a results record's message) without
// reading it; quoted text inside may hold brackets.
bool skip_nested(const std::string& s, size_t& at) {
    int depth = 0;
    while (at < s.size()) {
        char c = s[at];
        if (c == '"' || c == '\'') {
            std::string ignored;
            bool quoted = false;
            if (!ScalarReader(s, at).read(ignored, quoted)) return false;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++at;
        if (depth == 0) return true;
    }
    return false;
}

// "bench-vm-TOKEN: " when `line` is the start mark of a boot, else empty.
std::string start_mark_of(const std::string& line) {
    if (!starts_with(line, kMarkHead)) return "";
    size_t at = kMarkHead.size();
    while (at < line.size() && is_token_char(line[at])) ++at;
    if (at == kMarkHead.size() || line.compare(at, 2, ": ") != 0) return "";
    std::string mark = line.substr(0, at + 2);
    std::string rest = line.substr(at + 2);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
    return rest == kStart ? mark : "";
}

// The top-level "token" of a provenance line, or empty. Nested values are
// skipped unread, so that no depth of them costs more than their length.
std::string provenance_token(const std::string& line) {
    using Json = nlohmann::json;
    auto top_level_only = [](int depth, Json::parse_event_t event, Json&) {
        bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        return !opens || depth == 0;
    };
    Json fields = Json::parse(line.begin() + static_cast<std::ptrdiff_t>(kProvenance.size()), line.end(),
                              top_level_only, false);
    if (!fields.is_object()) return "";
    auto token = fields.find("token");
    return token != fields.end() && token->is_string() ? token->get<std::string>() : "";
}

// The dispatcher writes every double quote of the console as \" (and drops
// carriage returns and escape characters): one backslash before each quote
// is its own.
std::string console_text(const std::string& message) {
    std::string text;
    text.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\\' && i + 1 < message.size() && message[i + 1] == '"') continue;
        // A message is one line of the console; a line end inside it must not
        // make two lines of one.
        text += message[i] == '\n' ? '\r' : message[i];
    }
    return text;
}

// A console message as one line: the dispatcher's escaped quotes as they
// were, cut at a line end inside it, without the spaces that close it.
std::string console_line(const std::string& message) {
    std::string text = console_text(message);
    size_t end = text.find('\r');
    if (end != std::string::npos) text.erase(end);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool is_quote(const std::string& s, size_t at) { return at < s.size() && (s[at] == '"' || s[at] == '\''); }

// A quoted `word` at `at` (either quote around it), then, for a key, ':' and
// spaces; sets `at` past it.
bool quoted_word(const std::string& s, size_t& at, const std::string& word, bool key) {
    if (!is_quote(s, at) || s.compare(at + 1, word.size(), word) != 0) return false;
    size_t end = at + 1 + word.size();
    if (!is_quote(s, end)) return false;
    ++end;
    if (key) {
        if (end >= s.size() || s[end] != ':') return false;
        ++end;
        skip_spaces(s, end);
    }
    at = end;
    return true;
}

// Where the value of the first quoted `key` of a line that no record of text
// is starts; npos without one.
size_t value_of_key(const std::string& s, const std::string& key, size_t from = 0) {
    for (size_t found = s.find(key, from); found != std::string::npos; found = s.find(key, found + 1)) {
        size_t at = found - 1;
        if (found > 0 && quoted_word(s, at, key, true)) return at;
    }
    return std::string::npos;
}

// A line with a console record of the guest's that is not QEMU's own.
bool shows_console(const std::string& s) {
    for (size_t at = value_of_key(s, "lvl"); at != std::string::npos; at = value_of_key(s, "lvl", at)) {
        if (!quoted_word(s, at, "target", false)) continue;
        if (at >= s.size() || s[at] != ',') continue;
        ++at;
        skip_spaces(s, at);
        if (!quoted_word(s, at, "msg", true) || !is_quote(s, at)) continue;
        if (s.compare(at + 1, 11, "qemu-system") != 0) return true;
    }
    return false;
}

bool is_results(const std::string& s) {
    for (size_t at = value_of_key(s, "lvl"); at != std::string::npos; at = value_of_key(s, "lvl", at)) {
        if (quoted_word(s, at, "results", false)) return true;
    }
    return false;
}

}  // namespace

bool parse_lava_record(const std::string& line, LavaRecord& out) {
    size_t at = starts_with(line, "- ") ? 2 : 0;
    if (at >= line.size() || line[at] != '{') return false;
    ++at;
    out = LavaRecord();
    bool seen_level = false;
    while (true) {
        skip_spaces(line, at);
        std::string key;
        bool quoted = false;
        if (!ScalarReader(line, at).read(key, quoted)) return false;
        skip_spaces(line, at);
        if (at >= line.size() || line[at] != ':') return false;
        ++at;
        skip_spaces(line, at);
        if (at < line.size() && (line[at] == '{' || line[at] == '[')) {
            if (!skip_nested(line, at)) return false;
            if (key == "msg") out.text = false;
        } else {
            std::string value;
            bool value_quoted = false;
            if (!ScalarReader(line, at).read(value, value_quoted) && !value_quoted) return false;
            if (key == "lvl") {
                out.level = value;
                seen_level = true;
            }
            if (key == "msg") {
                out.message = value;
                out.text = true;
            }
            if (key == "dt") out.time = value;
        }
        skip_spaces(line, at);
        if (at < line.size() && line[at] == ',') {
            ++at;
            continue;
        }
        break;
    }
    return seen_level && at < line.size() && line[at] == '}';
}

LavaLogFilter::LavaLogFilter(TextSink out) : out_(std::move(out)) {}

void LavaLogFilter::feed(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (mode_ == Mode::plain) {
            i = pass_plain(data, size, i);
            continue;
        }
        if (mode_ == Mode::record) {
            i = take_record(data, size, i);
            continue;
        }
        // A line that cannot be a record is plain text from its first character.
        if (line_.empty() && data[i] != '{' && data[i] != '-') {
            mode_ = Mode::plain;
            continue;
        }
        decide(data[i++]);
    }
}

// Plain text goes through as it is, in one piece up to a line end after
// which a record may start.
size_t LavaLogFilter::pass_plain(const char* data, size_t size, size_t at) {
    size_t stop = at;
    while (true) {
        const void* end = std::memchr(data + stop, '\n', size - stop);
        if (end == nullptr) {
            stop = size;
            break;
        }
        stop = static_cast<size_t>(static_cast<const char*>(end) - data) + 1;
        if (stop == size || data[stop] == '{' || data[stop] == '-') {
            mode_ = Mode::line_start;
            break;
        }
    }
    pass(data + at, stop - at);
    return stop;
}

// A line that may be a record is held up to its line end, or until it is too
// long to be one.
size_t LavaLogFilter::take_record(const char* data, size_t size, size_t at) {
    const void* end = std::memchr(data + at, '\n', size - at);
    size_t stop = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - data) : size;
    line_.append(data + at, stop - at);
    if (line_.size() > kLongestRecord) {
        pass(line_.data(), line_.size());
        line_.clear();
        mode_ = Mode::plain;
        return stop;
    }
    if (end == nullptr) return stop;
    end_record();
    return stop + 1;
}

// At a line start: "{" or "- {" begins what may be a record, anything else
// is plain text.
void LavaLogFilter::decide(char c) {
    line_ += c;
    if (line_ == "{" || line_ == "- {") {
        mode_ = Mode::record;
        return;
    }
    if (line_ == "-" || line_ == "- ") return;
    pass(line_.data(), line_.size());
    line_.clear();
    mode_ = c == '\n' ? Mode::line_start : Mode::plain;
}

void LavaLogFilter::finish() {
    if (mode_ == Mode::record) {
        end_record();
    } else if (!line_.empty()) {
        pass(line_.data(), line_.size());
        line_.clear();
    }
    release_provenance(false);
    mode_ = Mode::line_start;
}

void LavaLogFilter::end_record() {
    std::string line;
    line.swap(line_);
    mode_ = Mode::line_start;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LavaRecord record;
    if (!parse_lava_record(line, record)) {
        // Not a record after all: the line is plain text.
        line += '\n';
        pass(line.data(), line.size());
        return;
    }
    if (record.level == "target" && record.text) {
        target(std::move(record.message));
        return;
    }
    if (record.level == "info" && record.text && starts_with(record.message, kJobStart)) {
        in_run_ = false;
        typed_ = false;
        release_provenance(false);
    }
    // A command typed at the device's shell: what the shell prints next is
    // the command's output, up to the closing line of bench.elf's run.
    if (record.level == "input" && !in_run_) typed_ = true;
    emit_line("");
}

void LavaLogFilter::target(std::string raw) {
    std::string message = console_text(raw);
    if (in_run_) {
        if (starts_with(message, start_mark_)) {
            if (starts_with(message.substr(start_mark_.size()), kExit)) in_run_ = false;
            emit_line("");
            return;
        }
        // Inside a run only bench.elf's lines are read: a line of the guest's
        // that claims the tools' tag, a provenance line too, is dropped.
        if (starts_with(message, kMetaTag)) message.clear();
        emit_line(message);
        return;
    }
    std::string mark = start_mark_of(message);
    if (!mark.empty()) typed_ = false;
    if (typed_) {
        if (starts_with(message, closing_head())) typed_ = false;
        emit_line(starts_with(message, kMetaTag) ? "" : message);
        return;
    }
    if (!mark.empty()) {
        // The tool that printed this mark printed the provenance line of its
        // boot right before it, with the mark's token; any other is the guest's.
        std::string token = mark.substr(kMarkHead.size(), mark.size() - kMarkHead.size() - 2);
        release_provenance(!held_provenance_.empty() && provenance_token(held_provenance_) == token);
        in_run_ = true;
        start_mark_ = mark;
        emit_line("");
        return;
    }
    if (starts_with(message, kProvenance)) {
        release_provenance(false);
        held_provenance_ = message;
        held_lines_ = 0;
        return;
    }
    emit_line("");
}

void LavaLogFilter::emit_line(const std::string& text) {
    if (!held_provenance_.empty() && text.empty()) {
        ++held_lines_;
        return;
    }
    std::string line = text + "\n";
    pass(line.data(), line.size());
}

// Text out, after the lines held back behind a provenance line.
void LavaLogFilter::pass(const char* data, size_t size) {
    release_provenance(false);
    out_(data, size);
}

// The held provenance line out in its own place (an empty line when it does
// not count), then the empty lines held behind it.
void LavaLogFilter::release_provenance(bool trusted) {
    if (held_provenance_.empty()) return;
    std::string lines = (trusted ? held_provenance_ : std::string()) + "\n" + std::string(held_lines_, '\n');
    held_provenance_.clear();
    held_lines_ = 0;
    out_(lines.data(), lines.size());
}

void LavaFactsReader::feed(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const void* found = std::memchr(data + i, '\n', size - i);
        size_t stop = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
        if (!skipping_) line_.append(data + i, stop - i);
        if (line_.size() > kLongestRecord) {
            // No record: the line counts for nothing, and is not held.
            line_.clear();
            skipping_ = true;
        }
        offset_ += stop - i;
        i = stop;
        if (found == nullptr) break;
        ++offset_;
        ++i;
        if (!skipping_) line(line_, line_at_);
        line_.clear();
        skipping_ = false;
        line_at_ = offset_;
    }
}

void LavaFactsReader::finish() {
    if (!skipping_ && offset_ > line_at_) line(line_, line_at_);
    line_.clear();
    skipping_ = false;
    line_at_ = offset_;
}

void LavaFactsReader::line(const std::string& text, size_t at) {
    // lava-compare writes a run's provenance line itself where the job's log has none.
    if (starts_with(text, kProvenance)) facts_.runs.push_back(text);
    std::string body = text;
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    LavaRecord record;
    if (!parse_lava_record(body, record) || !record.text) {
        other(text);
        return;
    }
    if (record.level == "target") {
        if (!starts_with(record.message, "qemu-system")) facts_.kernel_started = true;
        target(record.message, at);
        return;
    }
    if (record.level == "input" && run_token_.empty()) typed_ = true;
    if (record.level == "info" && starts_with(record.message, kJobStart)) {
        held_ = false;
        run_token_.clear();
        typed_ = false;
    }
}

void LavaFactsReader::target(const std::string& message, size_t at) {
    std::string text = console_line(message);
    if (!run_token_.empty()) {
        if (starts_with(text, kMarkHead + run_token_ + ": " + kExit)) {
            run_token_.clear();
        } else if (starts_with(text, closing_head())) {
            facts_.finished = true;
        }
        return;
    }
    std::string mark = start_mark_of(text);
    if (!mark.empty()) {
        std::string token = mark.substr(kMarkHead.size(), mark.size() - kMarkHead.size() - 2);
        bool known = false;
        for (const std::string& t : facts_.tokens) known = known || t == token;
        if (!known) facts_.tokens.push_back(token);
        if (held_ && provenance_token(held_line_) == token) {
            if (!facts_.has_provenance) {
                facts_.has_provenance = true;
                facts_.provenance = held_line_;
                facts_.provenance_at = held_at_;
            }
            facts_.runs.push_back(held_line_);
        }
        held_ = false;
        run_token_ = token;
        typed_ = false;
        return;
    }
    if (typed_) {
        facts_.finished = facts_.finished || starts_with(text, closing_head());
        return;
    }
    if (starts_with(text, kProvenance)) {
        held_ = true;
        held_line_ = text;
        held_at_ = at;
    }
}

// A line that is no record of text: a results record, or one the record
// reader cannot take, still shows a console line or the error type.
void LavaFactsReader::other(const std::string& text) {
    if (shows_console(text)) facts_.kernel_started = true;
    if (!is_results(text)) return;
    size_t at = value_of_key(text, "error_type");
    if (at == std::string::npos) return;
    if (is_quote(text, at)) ++at;
    size_t end = at;
    while (end < text.size() &&
           ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z')))
        ++end;
    facts_.error_type = text.substr(at, end - at);
}

void write_lava_facts_json(const LavaFacts& facts, std::ostream& out) {
    using Json = nlohmann::ordered_json;
    Json j;
    j["tokens"] = facts.tokens;
    j["provenance"] = facts.has_provenance ? Json(facts.provenance) : Json(nullptr);
    j["provenance_at"] = facts.has_provenance ? Json(facts.provenance_at) : Json(nullptr);
    j["runs"] = facts.runs;
    j["finished"] = facts.finished;
    j["kernel_started"] = facts.kernel_started;
    j["error_type"] = facts.error_type;
    out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace bench_report
