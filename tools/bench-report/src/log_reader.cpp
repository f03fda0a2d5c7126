#include "log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lava_log.h"
#include "line_parser.h"

namespace bench_report {
namespace {

const std::string kMark = "[bench]";

void trim_right(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

// Sets the span behind a record's figures, -1 when it has none; the rates
// line of the many-file stress has the span of the setup line before it.
// Marks the record unusable when its elapsed time is too large to be a span.
void set_span(Record& r, long long last_stress_span) {
    r.span_ms = -1;
    if (r.tag == "disk-stress" && r.kind == "rates") {
        r.span_ms = last_stress_span;
        return;
    }
    const Field* elapsed = r.field("elapsed");
    if (elapsed == nullptr || !r.parsed()) return;
    if (!elapsed->to_int64(r.span_ms)) r.problem = "elapsed=" + elapsed->text + " is out of range";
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

LogScanner::LogScanner(std::string file, RecordSink sink) : file_(std::move(file)), sink_(std::move(sink)) {}

void LogScanner::feed(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (marked_ == 0) {
            // Only line ends and a mark's '[' change anything: take the
            // stretch before the next one whole.
            size_t stop = i;
            while (stop < size && data[stop] != '\n' && data[stop] != '\r' && data[stop] != '[') ++stop;
            if (in_piece_) piece_.append(data + i, stop - i);
            i = stop;
            if (i == size) return;
        }
        char c = data[i++];
        if (c == '\n' || c == '\r') {
            end_piece();
            marked_ = 0;
            if (c == '\n') ++line_;
            continue;
        }
        if (in_piece_) piece_ += c;
        // "[bench]" repeats none of its own beginning, so a mismatch can only
        // start a new mark at a '['.
        marked_ = c == kMark[marked_] ? marked_ + 1 : (c == '[' ? 1 : 0);
        if (marked_ < kMark.size()) continue;
        marked_ = 0;
        if (in_piece_) {
            piece_.resize(piece_.size() - kMark.size());
            end_piece();
        }
        in_piece_ = true;
        piece_ = kMark;
    }
}

void LogScanner::finish() {
    end_piece();
    marked_ = 0;
}

void LogScanner::end_piece() {
    if (!in_piece_) return;
    in_piece_ = false;
    trim_right(piece_);
    emit(piece_);
    piece_.clear();
}

void LogScanner::emit(const std::string& piece) {
    Record r = parse_line(piece);
    r.file = file_;
    r.line = line_;
    r.run = run_;
    set_span(r, stress_span_);
    if (!r.problem.empty()) throw InputError(file_ + ":" + std::to_string(line_) + ": " + r.problem);
    if (r.tag == "disk-stress" && r.kind == "setup") stress_span_ = r.span_ms;
    if (r.tag == "ram-delta") {
        ++run_;
        stress_span_ = -1;
    }
    ++records_;
    sink_(r);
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

void read_log(const std::string& path, const RecordSink& sink) {
    InputFile in;
    if (path == "-") {
        in.fd = STDIN_FILENO;
    } else {
        in.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) throw InputError(system_error(path, "cannot open file", errno));
        in.owned = true;
    }
    LogScanner scanner(path, sink);
    // A LAVA job's log is read as the capture of its runs; other text as it is.
    LavaLogFilter lava([&scanner](const char* data, size_t size) { scanner.feed(data, size); });
    std::vector<char> buf(1 << 16);
    while (true) {
        ssize_t n = read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InputError(system_error(path, "cannot read", errno));
        if (n == 0) break;
        lava.feed(buf.data(), static_cast<size_t>(n));
    }
    lava.finish();
    scanner.finish();
    if (scanner.records() == 0) throw InputError(path + ": no [bench] lines found");
}

}  // namespace bench_report
