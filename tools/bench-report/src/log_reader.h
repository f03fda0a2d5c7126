// Finds the "[bench]" lines in a captured log, numbers them by run and tells
// where one run ends and the next begins. The log is read as a stream: only
// the line being read is held, so a log of any size takes the memory of its
// longest result line (at most kLongestLine).
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

// Input that cannot be used at all: a missing or unreadable file, a log
// without results, a number out of range. The command line turns it into
// exit status 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Receives each record as soon as its line is read; the record is not kept.
using RecordSink = std::function<void(const Record&)>;

// A line longer than this is cut there and kept as unparsed: no line of
// bench.elf comes near it, and a log of one endless line must not take the
// memory of the whole log.
constexpr size_t kLongestLine = 16u << 20;

// Cuts the text of one log, fed in chunks of any size, into its records.
//
// A tag counts only where a line starts: after a line feed, and after the
// carriage returns and escape sequences a serial console may put first
// (colours, cursor moves, window titles), as bench-vm reads a console. A
// carriage return inside a line ends what is read of it: the text after it
// starts no line. Anywhere else "[bench]" is only text, so a path holding
// it can never forge a record. Trailing blanks are dropped.
//
// Runs: a run ends with its [ram-delta] line (either form). A
// "[bench-meta] provenance {JSON}" line, written by the tools that start
// bench.elf, always begins a new run and comes to the sink as a record of
// tag "bench-meta", kind "provenance", with the JSON text as field "json".
// Without such lines a new start of bench.elf is seen where it must be one:
// the RAMFS warning (always a run's first line) after a result, or a
// benchmark's first line when the run has already shown that benchmark or
// one that comes later in the fixed order cpu, ram, disk, disk-stress, smp.
// A run cut off that way, or by the end of the log, did not finish.
//
// A number out of its range (beyond 64 bits, a rate of more than 15
// digits), or a provenance line nested deeper than kDeepestProvenance,
// makes the log unusable: feed() throws InputError naming the file and
// line.
class LogScanner {
public:
    LogScanner(std::string file, RecordSink sink);
    void feed(const char* data, size_t size);
    // Ends the text: a last line without its line end still counts.
    void finish();
    // The [bench] records given to the sink, provenance lines aside.
    long long records() const { return records_; }
    // The provenance lines given to the sink: each one the start of a run.
    long long provenance_lines() const { return provenance_lines_; }

private:
    enum class State {
        line_start,
        escape,
        control_sequence,
        control_string,
        string_escape,
        mark,
        piece,
        skip
    };

    void take(char c);
    void take_at_line_start(char c);
    void end_line();
    void carriage_return();
    void end_piece();
    void emit(const std::string& piece);
    void next_run();

    std::string file_;
    RecordSink sink_;
    State state_ = State::line_start;
    std::string piece_;  // the mark and what follows it on the line
    bool cut_ = false;   // the piece passed kLongestLine
    long long line_ = 1;
    long long records_ = 0;
    long long provenance_lines_ = 0;
    // The run being read.
    long long run_ = 1;
    bool run_has_lines_ = false;    // any record, provenance included
    bool run_has_results_ = false;  // any [bench] record
    bool run_ended_ = false;        // its [ram-delta] line was read
    unsigned benchmarks_seen_ = 0;  // one bit per benchmark, in the fixed order
    // The span of the last line of each format (indexed as line_formats())
    // in the run that timed its own figures, for a later line whose figures
    // it timed; -1 where none.
    std::vector<long long> spans_;
};

// Every record of `text`, in order.
std::vector<Record> scan_log(const std::string& file, const std::string& text);

// Asked after each chunk of a log: true once the records given so far are
// all the caller wants, so that the rest of the file is not read.
using EnoughRead = std::function<bool()>;

// Reads a file ("-" reads standard input) a chunk at a time into `sink`, up
// to its end (true) or until `enough` says so (false). Throws InputError
// naming the file when it cannot be opened or read.
using ChunkSink = std::function<void(const char*, size_t)>;
bool read_chunks(const std::string& path, const ChunkSink& sink, const EnoughRead& enough = nullptr);

// Reads a log file ("-" reads standard input) and gives each of its records
// to `sink`, up to the end or until `enough` (when given) says so. Throws
// InputError naming the file when it cannot be opened or read, holds no
// "[bench]" line (when read to its end), or holds a number out of range.
void read_log(const std::string& path, const RecordSink& sink, const EnoughRead& enough = nullptr);

}  // namespace bench_report
