#include "log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lava_log.h"
#include "line_formats.h"
#include "line_parser.h"
#include "provenance.h"

namespace bench_report {
namespace {

const std::string kResultMark = "[bench]";
const std::string kMetaMark = "[bench-meta]";
const std::string kProvenanceHead = "[bench-meta] provenance ";
constexpr char kEscape = '\x1b';

// The benchmark's place in the order bench.elf runs them, or -1 for other tags.
int benchmark_index(const std::string& tag) {
    const std::vector<BenchmarkFormat>& benchmarks = benchmark_formats();
    for (size_t i = 0; i < benchmarks.size(); ++i) {
        if (tag == benchmarks[i].tag) return static_cast<int>(i);
    }
    return -1;
}

bool has_role(const Record& r, LineRole role) {
    return r.parsed() && r.format != nullptr && r.format->has(role);
}

// How the figures of a line of the catalogue are timed: by the field of
// the line itself, or by the span of the last earlier line of the run of
// index `line`; neither where no span times them.
struct SpanSource {
    const char* field = nullptr;
    int line = -1;
};

size_t index_of(const LineFormat* f) { return static_cast<size_t>(f - line_formats().data()); }

// Indexed as line_formats().
const std::vector<SpanSource>& span_sources() {
    static const std::vector<SpanSource> sources = [] {
        const std::vector<FigureFormat>& figures = figure_formats();
        std::vector<SpanSource> all;
        for (const LineFormat& line : line_formats()) {
            SpanSource source;
            for (const FigureFormat& f : figures) {
                if (std::strcmp(line.tag, f.tag) != 0 || std::strcmp(line.kind, f.kind) != 0 ||
                    *f.span == '\0')
                    continue;
                for (const FigureFormat& span : figures) {
                    if (std::strcmp(span.name, f.span) != 0) continue;
                    if (std::strcmp(span.kind, line.kind) == 0) source.field = span.field;
                    else
                        source.line = static_cast<int>(index_of(line_format(span.tag, span.kind)));
                }
                break;
            }
            all.push_back(source);
        }
        return all;
    }();
    return sources;
}

bool starts_with(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

void trim_right(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

// Sets the span behind a record's figures, -1 when it has none: its own
// elapsed time, or that of the earlier line of the run that timed them (the
// rates line of the many-file stress has the span of the setup line before
// it; `spans` holds the run's last span of each line). Marks the record
// unusable when its elapsed time is too large to be a span.
void set_span(Record& r, const std::vector<long long>& spans) {
    r.span_ms = -1;
    if (!r.parsed() || r.format == nullptr) return;
    const SpanSource& source = span_sources()[index_of(r.format)];
    if (source.line >= 0) {
        r.span_ms = spans[static_cast<size_t>(source.line)];
        return;
    }
    const Field* elapsed = source.field != nullptr ? r.field(source.field) : nullptr;
    if (elapsed == nullptr) return;
    if (!elapsed->to_int64(r.span_ms)) r.problem = elapsed->name + "=" + elapsed->text + " is out of range";
}

// A line cut at kLongestLine cannot match any format; it keeps its tag.
Record cut_record(const std::string& piece) {
    Record r = parse_line(piece.substr(0, 256));
    r.raw = piece;
    r.kind = "unparsed";
    r.failure = false;
    r.fields.clear();
    r.problem.clear();
    r.format = nullptr;
    return r;
}

std::string system_error(const std::string& path, const char* what, int error) {
    return path + ": " + what + ": " + std::strerror(error);
}

// Closes the descriptor on every way out of read_log, standard input aside.
struct InputFile {
    int fd = -1;
    bool owned = false;
    ~InputFile() {
        if (owned) close(fd);
    }
};

}  // namespace

LogScanner::LogScanner(std::string file, RecordSink sink)
    : file_(std::move(file)), sink_(std::move(sink)), spans_(line_formats().size(), -1) {}

void LogScanner::feed(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (state_ == State::piece || state_ == State::skip) {
            // Nothing but a line end (or, in a piece, a carriage return)
            // changes anything here: take the stretch before the next one whole.
            size_t stop = i;
            while (stop < size && data[stop] != '\n' && (state_ == State::skip || data[stop] != '\r')) ++stop;
            if (state_ == State::piece && !cut_) {
                size_t room = kLongestLine - piece_.size();
                piece_.append(data + i, std::min(room, stop - i));
                cut_ = stop - i > room;
            }
            i = stop;
            if (i == size) return;
        }
        take(data[i++]);
    }
}

void LogScanner::finish() {
    end_piece();
    state_ = State::line_start;
}

void LogScanner::take(char c) {
    if (c == '\n') {
        end_line();
        return;
    }
    if (c == '\r') {
        carriage_return();
        return;
    }
    unsigned char u = static_cast<unsigned char>(c);
    switch (state_) {
    case State::line_start: take_at_line_start(c); return;
    case State::escape:
        // ESC [ opens a control sequence; ESC ], P, X, ^ and _ a control
        // string (a window title, ...); intermediate bytes continue the
        // escape; any other byte ends it.
        if (c == '[') state_ = State::control_sequence;
        else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_')
            state_ = State::control_string;
        else if (u < 0x20 || u > 0x2f)
            state_ = State::line_start;
        return;
    case State::control_sequence:
        // Parameters and intermediates, then one final byte.
        if (u >= 0x40 && u <= 0x7e) state_ = State::line_start;
        else if (u < 0x20 || u > 0x3f)
            state_ = State::skip;
        return;
    case State::control_string:
        // Ended by BEL or by ESC backslash.
        if (c == '\a') state_ = State::line_start;
        else if (c == kEscape)
            state_ = State::string_escape;
        return;
    case State::string_escape: state_ = c == '\\' ? State::line_start : State::control_string; return;
    case State::mark: {
        piece_ += c;
        if (piece_ == kResultMark || piece_ == kMetaMark) {
            state_ = State::piece;
            return;
        }
        bool on_the_way = starts_with(kResultMark, piece_) || starts_with(kMetaMark, piece_);
        if (!on_the_way) {
            piece_.clear();
            state_ = State::skip;
        }
        return;
    }
    case State::piece:
    case State::skip: return;  // handled in feed()
    }
}

void LogScanner::take_at_line_start(char c) {
    if (c == kEscape) {
        state_ = State::escape;
    } else if (c == '[') {
        piece_ = "[";
        state_ = State::mark;
    } else {
        state_ = State::skip;
    }
}

// A line ends at a line feed alone, as bench-vm splits a console. Carriage
// returns where a line starts (and around its escape sequences) are skipped;
// one inside a line ends what is read of it: the text after it starts no line
// of its own, or "noise\r[bench][cpu] ..." would read as a result.
void LogScanner::carriage_return() {
    switch (state_) {
    case State::line_start:
    case State::skip: return;
    case State::escape:
    case State::control_sequence: state_ = State::line_start; return;
    case State::control_string:
    case State::string_escape: state_ = State::control_string; return;
    case State::mark:
        piece_.clear();
        state_ = State::skip;
        return;
    case State::piece:
        end_piece();
        state_ = State::skip;
        return;
    }
}

void LogScanner::end_line() {
    if (state_ == State::piece) end_piece();
    piece_.clear();
    state_ = State::line_start;
    ++line_;
}

void LogScanner::end_piece() {
    if (state_ != State::piece) return;
    state_ = State::line_start;
    trim_right(piece_);
    emit(piece_);
    piece_.clear();
    cut_ = false;
}

void LogScanner::emit(const std::string& piece) {
    if (starts_with(piece, kMetaMark)) {
        // Lines of the tools around bench.elf: only the provenance line has
        // a meaning here; it always begins a run.
        if (!starts_with(piece, kProvenanceHead)) return;
        Record r;
        r.file = file_;
        r.line = line_;
        r.tag = "bench-meta";
        r.kind = "provenance";
        r.raw = piece;
        Field json;
        json.name = "json";
        json.text = piece.substr(kProvenanceHead.size());
        std::string problem = provenance_text_problem(json.text);
        if (!problem.empty()) throw InputError(file_ + ":" + std::to_string(line_) + ": " + problem);
        r.fields.push_back(std::move(json));
        if (run_has_lines_ || run_ended_) next_run();
        run_has_lines_ = true;
        r.run = run_;
        ++provenance_lines_;
        sink_(r);
        return;
    }
    Record r = cut_ ? cut_record(piece) : parse_line(piece);
    r.file = file_;
    r.line = line_;
    int benchmark = benchmark_index(r.tag);
    bool restarts = has_role(r, kStartsRun) ||
                    (benchmark >= 0 && has_role(r, kStartsBenchmark) && (benchmarks_seen_ >> benchmark) != 0);
    if (run_ended_ || (restarts && run_has_results_)) next_run();
    r.run = run_;
    set_span(r, spans_);
    if (!r.problem.empty()) throw InputError(file_ + ":" + std::to_string(line_) + ": " + r.problem);
    run_has_lines_ = true;
    run_has_results_ = true;
    if (benchmark >= 0) benchmarks_seen_ |= 1u << benchmark;
    if (r.span_ms >= 0 && r.format != nullptr) spans_[index_of(r.format)] = r.span_ms;
    if (closes_run(r.tag)) run_ended_ = true;
    ++records_;
    sink_(r);
}

// The next record starts a new run: the one before it ended, or was cut off.
void LogScanner::next_run() {
    ++run_;
    run_has_lines_ = false;
    run_has_results_ = false;
    run_ended_ = false;
    benchmarks_seen_ = 0;
    spans_.assign(line_formats().size(), -1);
}

std::vector<Record> scan_log(const std::string& file, const std::string& text) {
    std::vector<Record> records;
    LogScanner scanner(file, [&records](const Record& r) { records.push_back(r); });
    LavaLogFilter lava([&scanner](const char* data, size_t size) { scanner.feed(data, size); });
    lava.feed(text.data(), text.size());
    lava.finish();
    scanner.finish();
    return records;
}

bool read_chunks(const std::string& path, const ChunkSink& sink, const EnoughRead& enough) {
    InputFile in;
    if (path == "-") {
        in.fd = STDIN_FILENO;
    } else {
        in.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) throw InputError(system_error(path, "cannot open file", errno));
        in.owned = true;
    }
    std::vector<char> buf(1 << 16);
    while (true) {
        ssize_t n = read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InputError(system_error(path, "cannot read", errno));
        if (n == 0) return true;
        sink(buf.data(), static_cast<size_t>(n));
        if (enough && enough()) return false;
    }
}

void read_log(const std::string& path, const RecordSink& sink, const EnoughRead& enough) {
    LogScanner scanner(path, sink);
    // A LAVA job's log is read as the capture of its runs; other text as it is.
    LavaLogFilter lava([&scanner](const char* data, size_t size) { scanner.feed(data, size); });
    if (!read_chunks(
            path, [&lava](const char* data, size_t size) { lava.feed(data, size); }, enough))
        return;
    lava.finish();
    scanner.finish();
    // A log of runs that all ended before bench.elf printed anything still
    // says how many runs there were.
    if (scanner.records() == 0 && scanner.provenance_lines() == 0)
        throw InputError(path + ": no [bench] lines found");
}

}  // namespace bench_report
