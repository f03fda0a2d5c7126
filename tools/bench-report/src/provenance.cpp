/*
 * Keeps the distinct provenance lines of each side's runs as parsed JSON and answers from them
 * what the runs were made with and whether sides can be compared. Lines enter a Provenance through
 * add_read_provenance_line(), which keeps `lines` and `by_hash` in step, so both must grow there
 * together. The tables and item lists read those lines as they stand, by the dotted keys of
 * provenance_keys(), and turn each value into text. The warnings work on copies from setup_of()
 * instead, with the additions of each run's own tree taken out first. The clock questions all rest
 * on exact_line().
 */
#include "provenance.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "line_formats.h"

namespace bench_report {
namespace {

using Json = nlohmann::ordered_json;

// Walks a dotted path one object at a time: "options_file.options" finds "options_file" first,
// then "options" inside it. A missing part, or a value on the way that is no object, gives
// nullptr. A key that is there with a null value gives a pointer to that null, so callers can tell
// it from a missing key.
const Json* lookup(const Json& line, const std::string& path) {
    const Json* at = &line;
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!at->is_object()) return nullptr;
        auto it = at->find(part);
        if (it == at->end()) return nullptr;
        at = &*it;
        if (dot == std::string::npos) return at;
        start = dot + 1;
    }
}

// Strings come out without their JSON quotes and arrays as their elements joined by blanks, so
// ["a", "b"] reads "a b". Numbers, booleans and objects are dumped as compact JSON; the replace
// handler keeps dump() from throwing on bytes that are not UTF-8.
std::string value_text(const Json& v) {
    if (v.is_null()) return "unknown";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
        std::string text;
        for (const Json& e : v) text += (text.empty() ? "" : " ") + value_text(e);
        return text;
    }
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The distinct values of one key over the lines, in the order first seen;
// a line without the key gives nothing.
std::vector<std::string> values_of(const std::vector<Json>& lines, const std::string& key) {
    std::vector<std::string> values;
    std::unordered_set<std::string> seen;
    for (const Json& line : lines) {
        const Json* v = lookup(line, key);
        if (!v) continue;
        std::string text = value_text(*v);
        // `seen` takes its own copy of the text before the text is moved into `values`. Values are
        // told apart by their text, not by their JSON type.
        if (seen.insert(text).second) values.push_back(std::move(text));
    }
    return values;
}

// The old hash goes into the new one, so the order of the mixed values counts.
void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

// A hash that lines equal as JSON share: numbers by their value as a
// double, since 1 and 1.0 are equal.
size_t line_hash(const Json& v) {
    // The type starts the hash, so that values with nothing to mix in, such as null, an empty
    // string and an empty list, do not all start alike. Both integer types are counted as floats
    // here to agree with the double hashed below.
    size_t h = static_cast<size_t>(v.type() == Json::value_t::number_unsigned ||
                                           v.type() == Json::value_t::number_integer
                                       ? Json::value_t::number_float
                                       : v.type());
    if (v.is_number()) {
        mix(h, std::hash<double>()(v.get<double>()));
    } else if (v.is_string()) {
        mix(h, std::hash<std::string>()(v.get_ref<const std::string&>()));
    } else if (v.is_boolean()) {
        mix(h, v.get<bool>() ? 1 : 2);
    } else if (v.is_object()) {
        // An ordered_json object compares its members in their stored order, so mixing them in
        // that order still gives equal objects equal hashes.
        for (const auto& [key, value] : v.items()) {
            mix(h, std::hash<std::string>()(key));
            mix(h, line_hash(value));
        }
    } else if (v.is_array()) {
        for (const Json& e : v) mix(h, line_hash(e));
    }
    return h;
}

std::vector<std::string> blank_words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = text.find_first_not_of(" \t\n\r\f\v");
    while (at != std::string::npos) {
        size_t end = text.find_first_of(" \t\n\r\f\v", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(" \t\n\r\f\v", end);
    }
    return words;
}

// The words of a text as a shell splits them: blanks between words, quotes
// and backslashes taken out. A text with an open quote is cut at its blanks
// alone: the kernel's command line was made of the text as it is.
std::vector<std::string> shell_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else
                word += c;
        } else if (quote == '"') {
            // Between double quotes a backslash is taken out only before another backslash or a
            // double quote; before other characters it stays in the word. Between single quotes it
            // has no meaning at all.
            if (c == '"') quote = 0;
            else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"'))
                word += text[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            in_word = true;
            if (c == '\'' || c == '"') quote = c;
            else if (c != '\\')
                word += c;
            else if (i + 1 < text.size())
                word += text[++i];
            else
                return blank_words(text);  // nothing after the last backslash
        }
    }
    if (quote != 0) return blank_words(text);  // an open quote
    if (in_word) words.push_back(word);
    return words;
}

// The (option, value) pairs a line's own tree gave through its options
// file; none when the file's words are not all texts.
std::vector<std::pair<std::string, std::string>> tree_options(const Json& line) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const Json* given = lookup(line, "options_file.options");
    if (given == nullptr || !given->is_array()) return pairs;
    for (const Json& word : *given) {
        // One word that is no string drops the whole list, since the pairing below goes by
        // position.
        if (!word.is_string()) return {};
    }
    // Words at even places are options and the next ones their values. The bound i + 1 leaves out
    // a last option without a value: [A, 1, B] gives only (A, 1).
    for (size_t i = 0; i + 1 < given->size(); i += 2)
        pairs.push_back({(*given)[i].get<std::string>(), (*given)[i + 1].get<std::string>()});
    return pairs;
}

// The cast only takes off the const that lookup() adds; the value reached is part of `line`, which
// the caller holds as mutable.
Json* lookup_mutable(Json& line, const std::string& path) { return const_cast<Json*>(lookup(line, path)); }

// Takes out the first equal string only, so an item that the setup also gave by itself keeps its
// other copy. The return must follow the erase, which makes `it` invalid.
void remove_once(Json& list, const std::string& item) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->is_string() && it->get_ref<const std::string&>() == item) {
            list.erase(it);
            return;
        }
    }
}

// A line as its setup: the command line as its words, without what the
// run's own tree added to it and to the other lists it adds to.
Json setup_of(const Json& line) {
    Json setup = line;
    Json* cmdline = lookup_mutable(setup, "cmdline");
    std::vector<std::string> words;
    // The words are edited apart from the JSON and written back at the end, so several tree
    // options can each take out their share.
    if (cmdline != nullptr && cmdline->is_string()) words = blank_words(cmdline->get<std::string>());
    for (const auto& [option, value] : tree_options(line)) {
        for (const ProvenanceKey& k : provenance_keys()) {
            // Only keys that a tree adds to are handled here; keys that a tree sets whole are left
            // to set_by_a_tree().
            if (!k.adds || k.tree_option == nullptr || option != k.tree_option) continue;
            Json* list = lookup_mutable(setup, k.key);
            if (list == cmdline && cmdline != nullptr && cmdline->is_string()) {
                // One copy goes for each word the tree added: with "quiet" added, "quiet debug
                // quiet" becomes "debug quiet". A word not found is passed over.
                for (const std::string& word : shell_words(value)) {
                    auto it = std::find(words.begin(), words.end(), word);
                    if (it != words.end()) words.erase(it);
                }
            } else if (list != nullptr && list->is_array()) {
                remove_once(*list, value);
            }
        }
    }
    // Joining with single blanks also happens when no tree added anything, so command lines that
    // differ only in their spacing compare equal.
    if (cmdline != nullptr && cmdline->is_string()) {
        std::string text;
        for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
        *cmdline = text;
    }
    return setup;
}

// Whether any line gives the option of a tree's options file that sets
// the key whole: the key is then the kernel's choice, on every side.
bool set_by_a_tree(const ProvenanceKey& k, const std::vector<const Provenance*>& sides) {
    // A key that trees only add to is still compared, after setup_of() has removed the additions.
    if (k.tree_option == nullptr || k.adds) return false;
    for (const Provenance* side : sides) {
        for (const Json& line : side->lines) {
            for (const auto& given : tree_options(line)) {
                if (given.first == k.tree_option) return true;
            }
        }
    }
    return false;
}

// An empty string counts as no number, though all_of() would accept it. The unsigned char matters
// because isdigit() is undefined for negative values.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Names joined by ", ", a run of consecutive numbers as "FIRST-LAST".
std::string names_text(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size();) {
        size_t j = i;
        // `j` moves to the last name of the run that starts at `i`. Names 1, 2, 3, 5 give "1-3,
        // 5".
        while (j + 1 < names.size() && all_digits(names[j]) && all_digits(names[j + 1]) &&
               std::stoull(names[j + 1]) == std::stoull(names[j]) + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + (j > i + 1 ? names[i] + "-" + names[j] : names[i]);
        // Two consecutive numbers are written out as "1, 2"; a range starts at three.
        if (j == i + 1) text += ", " + names[j];
        i = j + 1;
    }
    return text;
}

}  // namespace

// Counts open brackets outside strings, and the 33rd level is the first refused. It checks nothing
// else: broken JSON passes here and is left to the parser.
std::string provenance_text_problem(const std::string& text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are not counted.
            if (c == '\\') ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The check comes before any parsing, so a line nested too deep never becomes a tree
            // that the recursive functions would walk.
            if (++depth > kDeepestProvenance)
                return "a provenance line nested deeper than " + std::to_string(kDeepestProvenance) +
                       " levels";
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket with none open is ignored, which keeps the unsigned depth from
            // wrapping below zero.
            --depth;
        }
    }
    return "";
}

Json read_provenance_line(const std::string& text) {
    // With exceptions turned off, parse() returns a discarded value for broken JSON, so both kinds
    // of refusal look the same to callers.
    return provenance_text_problem(text).empty() ? Json::parse(text, nullptr, false)
                                                 : Json(Json::value_t::discarded);
}

bool bench_args_of(const Json& line, std::vector<std::string>& args) {
    const Json* given = line.is_object() ? lookup(line, "bench_args") : nullptr;
    if (given == nullptr || !given->is_array()) return false;
    // `args` is left as it was when there is no list, but a word that is no string leaves the
    // words before it there. Callers must go by the return value.
    args.clear();
    for (const Json& word : *given) {
        if (!word.is_string()) return false;
        args.push_back(word.get<std::string>());
    }
    return true;
}

void add_read_provenance_line(Provenance& p, Json line) {
    if (line.is_discarded() || !line.is_object()) {
        // Counted for each such line, with no check for repeats, unlike the readable ones.
        ++p.unreadable;
        return;
    }
    size_t h = line_hash(line);
    auto [first, last] = p.by_hash.equal_range(h);
    for (auto it = first; it != last; ++it) {
        // Different lines can share a hash, so only the full comparison decides that a line is
        // already there.
        if (p.lines[it->second] == line) return;
    }
    // The index is taken before the push, when size() is the place the new line is about to get.
    // Indices stay valid as the vector grows, where pointers would not.
    p.by_hash.emplace(h, p.lines.size());
    p.lines.push_back(std::move(line));
}

Provenance provenance_of(const Capture& c) {
    Provenance p;
    for (const auto& line : c.provenance_lines) add_read_provenance_line(p, *line);
    p.runs_without = c.runs_without_provenance;
    return p;
}

std::vector<ProvenanceItem> provenance_items(const Provenance& p) {
    std::vector<ProvenanceItem> items;
    for (const ProvenanceKey& k : provenance_keys()) {
        if (k.label == nullptr) continue;
        std::vector<std::string> values = values_of(p.lines, k.key);
        if (values.empty()) continue;
        if (std::string(k.key) == "time" && values.size() > 1) {
            // The format's time sorts as text.
            auto [first, last] = std::minmax_element(values.begin(), values.end());
            // The new text is complete before the assignment replaces the strings that `first` and
            // `last` point to.
            values = {*first + " to " + *last};
        }
        items.push_back({k.key, k.label, values});
    }
    return items;
}

// A missing clock, or one that is no string, counts as not exact.
bool exact_line(const Json& line) {
    const Json* clock = lookup(line, "clock");
    return clock && clock->is_string() && clock->get<std::string>() == kExactClock;
}

bool ran_under_tcg(const Provenance& p) {
    // An exact run is TCG's too, but its figures count instructions: its caveat is its own.
    return std::any_of(p.lines.begin(), p.lines.end(), [](const Json& line) {
        const Json* accel = lookup(line, "accel");
        return accel && accel->is_string() && accel->get<std::string>() == "tcg" && !exact_line(line);
    });
}

bool ran_exact(const Provenance& p) { return std::any_of(p.lines.begin(), p.lines.end(), exact_line); }

std::vector<std::string> clocks_of(const Provenance& p) {
    std::vector<std::string> clocks;
    for (const Json& line : p.lines) {
        std::string clock = exact_line(line) ? kExactClock : "real";
        if (std::find(clocks.begin(), clocks.end(), clock) == clocks.end()) clocks.push_back(clock);
    }
    // Sorted so that two sides with the same clocks compare equal whichever clock came first. The
    // result holds at most "exact" and "real".
    std::sort(clocks.begin(), clocks.end());
    return clocks;
}

bool timed_exactly(const Provenance& p) {
    // all_of() is true for no lines, hence the check for empty. A run without provenance could
    // have used either clock, so one is enough for false.
    return !p.empty() && std::all_of(p.lines.begin(), p.lines.end(), exact_line) && p.runs_without == 0;
}

bool different_clocks(const Provenance& a, const Provenance& b) {
    // The whole sets are compared: a side with both clocks differs from a side with only the exact
    // one.
    return !a.empty() && !b.empty() && clocks_of(a) != clocks_of(b);
}

std::string exact_caveat(const std::string& who) {
    return who +
           " ran with the clock exact (instructions): its figures count the guest's instructions, and cannot "
           "see caches, memory bandwidth, the disk device's speed or the host";
}

std::string tcg_caveat(const std::string& who) {
    return who +
           " ran under TCG, QEMU's emulator: its figures show that the pipeline works, not how fast the kernel is";
}

// `names` and `sides` go together by index and must be of the same length.
std::vector<std::string> provenance_warnings(const std::string& what, const std::vector<std::string>& names,
                                             const std::vector<const Provenance*>& sides) {
    std::vector<std::string> warnings;
    // Made once here, since the loop below reads the setups again for each key.
    std::vector<std::vector<Json>> setups(sides.size());
    for (size_t s = 0; s < sides.size(); ++s) {
        for (const Json& line : sides[s]->lines) setups[s].push_back(setup_of(line));
    }
    for (const ProvenanceKey& k : provenance_keys()) {
        if (k.scope != KeyScope::setup || k.label == nullptr || set_by_a_tree(k, sides)) continue;
        // Each distinct value with the names of the sides that gave it.
        std::vector<std::pair<std::string, std::vector<std::string>>> seen;
        std::unordered_map<std::string, size_t> place;  // a value's index in `seen`
        for (size_t s = 0; s < sides.size(); ++s) {
            // A line without a clock was timed by the host's: that differs from an exact one.
            bool clock = std::string(k.key) == "clock";
            // Clocks are read from the lines themselves, so a side without the key still says
            // "real". For other keys a side that lacks the key adds no value, and so causes no
            // warning by that alone.
            for (const std::string& v : clock ? clocks_of(*sides[s]) : values_of(setups[s], k.key)) {
                // emplace() leaves an existing entry alone: a new value gets the next index in
                // `seen`, a known one adds this side to its names. Values are distinct within a
                // side, so no name is listed twice for one value.
                auto [it, fresh] = place.emplace(v, seen.size());
                if (fresh) seen.push_back({v, {names[s]}});
                else
                    seen[it->second].second.push_back(names[s]);
            }
        }
        // One value, or none, means there is no difference to report.
        if (seen.size() < 2) continue;
        std::string text;
        for (const auto& [value, who] : seen) {
            // An empty value is shown as "-", so that the list has no gap in it.
            text += (text.empty() ? "" : ", ") + (value.empty() ? "-" : value);
            if (sides.size() > 1) text += " (" + names_text(who) + ")";
        }
        warnings.push_back((sides.size() > 1 ? what : "the runs") + " differ in " + k.label + ": " + text);
    }
    return warnings;
}

std::vector<Row> provenance_rows(const std::vector<std::string>& names,
                                 const std::vector<const Provenance*>& sides, bool short_hashes) {
    Row header = {"provenance"};
    header.insert(header.end(), names.begin(), names.end());
    std::vector<Row> rows = {header};
    std::vector<std::vector<ProvenanceItem>> side_items;
    for (const Provenance* side : sides) side_items.push_back(provenance_items(*side));
    for (const ProvenanceKey& k : provenance_keys()) {
        if (k.label == nullptr) continue;
        Row row = {k.label};
        bool given = false;
        for (const std::vector<ProvenanceItem>& items : side_items) {
            // Matched by key rather than by position, because each side's items leave out the keys
            // that side does not give.
            auto it = std::find_if(items.begin(), items.end(),
                                   [&k](const ProvenanceItem& i) { return i.key == k.key; });
            std::string text;
            if (it != items.end()) {
                given = true;
                for (const std::string& v : it->values)
                    text += (text.empty() ? "" : ", ") + (short_hashes ? short_hash(v) : v);
            }
            row.push_back(text.empty() ? "-" : text);
        }
        // A key that no side gives gets no row.
        if (given) rows.push_back(row);
    }
    // With no values at all the header stays alone, even when there are runs without provenance to
    // count.
    if (rows.size() == 1) return rows;
    bool unmarked =
        std::any_of(sides.begin(), sides.end(), [](const Provenance* p) { return p->runs_without > 0; });
    if (!unmarked) return rows;
    Row row = {"runs without provenance"};
    for (const Provenance* side : sides) row.push_back(std::to_string(side->runs_without));
    rows.push_back(row);
    return rows;
}

nlohmann::ordered_json provenance_json(const Provenance& p) {
    // Starting from an array makes the result [] rather than null when there are no lines.
    Json j = Json::array();
    for (const Json& line : p.lines) j.push_back(line);
    return j;
}

std::string short_hash(const std::string& value) {
    // Only a text of exactly 64 hex digits is cut; shorter hashes and other values pass through
    // whole, so this can be called on any value.
    bool hex = value.size() == 64 &&
               std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isxdigit(c); });
    return hex ? value.substr(0, 12) : value;
}

}  // namespace bench_report
