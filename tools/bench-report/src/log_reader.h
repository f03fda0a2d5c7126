// Finds the "[bench]" lines in a captured log and numbers them by run. The
// log is read as a stream: only the piece of line being read is held, so a
// log of any size takes the memory of its longest result line.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

// Input that cannot be used at all: a missing or unreadable file, a log
// without results, logs of different modes, a number out of range. The
// command line turns it into exit status 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Receives each record as soon as its line is read; the record is not kept.
using RecordSink = std::function<void(const Record&)>;

// Cuts the text of one log, fed in chunks of any size, into its "[bench]"
// lines. Text before "[bench]" on the same line, carriage returns and
// trailing blanks are dropped; a line that holds several "[bench]" marks is
// cut before each one. A run ends with its [ram-delta] line, so the run
// number goes up after each one. A number out of its range (beyond 64 bits,
// a rate of more than 15 digits) makes the log unusable: feed() throws
// InputError naming the file and line.
class LogScanner {
public:
    LogScanner(std::string file, RecordSink sink);
    void feed(const char* data, size_t size);
    // Ends the text: a last line without its line end still counts.
    void finish();
    long long records() const { return records_; }

private:
    void end_piece();
    void emit(const std::string& piece);

    std::string file_;
    RecordSink sink_;
    std::string piece_;  // the "[bench]" piece being read, mark included
    bool in_piece_ = false;
    size_t marked_ = 0;  // characters of "[bench]" just seen
    long long line_ = 1;
    long long run_ = 1;
    long long stress_span_ = -1;
    long long records_ = 0;
};

// Every "[bench]" line of `text`, in order.
std::vector<Record> scan_log(const std::string& file, const std::string& text);

// Reads a log file ("-" reads standard input) and gives each of its records
// to `sink`. Throws InputError naming the file when it cannot be opened or
// read, holds no "[bench]" line, or holds a number out of range.
void read_log(const std::string& path, const RecordSink& sink);

}  // namespace bench_report
