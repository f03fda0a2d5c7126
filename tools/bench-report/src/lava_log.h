// Reads the log of a LAVA job as the capture bench-vm would have written for
// the same run. A job's log is one record per line, in the dispatcher's form
// ({"dt": ..., "lvl": ..., "msg": ...}) or the server's (the same record
// behind "- "); the records of level "target" are the lines the device
// printed. Of those, a run keeps what bench-vm's LOG keeps: the provenance
// line, where the tool that starts bench.elf printed it (the start mark of
// its token follows it), then only the lines between the start mark of a
// boot's token and the mark of bench.elf's exit; after a command typed at the device's shell (an
// "input" record), the shell's lines up to bench.elf's closing line. Lines of the file that are not records
// pass through as they are, so a plain capture reads as before.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace bench_report {

// One record of a job log: its level and, for a text message, the text.
struct LavaRecord {
    std::string level;
    std::string message;
    bool text = false;  // false when the message is a mapping (results) or missing
    std::string time;   // "dt": when the dispatcher wrote it, "" without one
};

// Parses one line of a job log (without its line end). False when the line is
// not a record.
bool parse_lava_record(const std::string& line, LavaRecord& out);

// Takes a log in chunks of any size and hands on the text of its capture:
// one line out for every line in, so that line numbers stay those of the
// file (a dropped record leaves an empty line).
class LavaLogFilter {
public:
    using TextSink = std::function<void(const char*, size_t)>;
    explicit LavaLogFilter(TextSink out);
    void feed(const char* data, size_t size);
    // Ends the text: a last line without its line end still counts.
    void finish();

private:
    enum class Mode { line_start, plain, record };
    size_t pass_plain(const char* data, size_t size, size_t at);
    size_t take_record(const char* data, size_t size, size_t at);
    void decide(char c);
    void end_record();
    void target(std::string message);
    void emit_line(const std::string& text);
    void pass(const char* data, size_t size);
    void release_provenance(bool trusted);

    TextSink out_;
    Mode mode_ = Mode::line_start;
    std::string line_;  // a line that may be a record, or the start of one
    bool in_run_ = false;
    bool typed_ = false;      // reading the output of a command typed at the shell
    std::string start_mark_;  // "bench-vm-TOKEN: " of the run being read
    // A provenance line that counts once the start mark of its token follows
    // it, and the empty lines held back behind it.
    std::string held_provenance_;
    size_t held_lines_ = 0;
};

// What a job's log shows of its boot, for the tools that run LAVA jobs and
// check each log against its job before keeping it.
struct LavaFacts {
    std::vector<std::string> tokens;  // of the start marks, each once, in order
    // The provenance line the tool that started bench.elf printed (the start
    // mark of its token follows it), and where the line holding it starts.
    bool has_provenance = false;
    std::string provenance;
    size_t provenance_at = 0;
    // The provenance line of each run, in order: one written as a plain line
    // before a job's log, or one that counts as above.
    std::vector<std::string> runs;
    bool finished = false;        // bench.elf's closing line printed in its run
    bool kernel_started = false;  // a console line that is not QEMU's own
    std::string error_type;       // of the dispatcher's last results record naming one
};

// Reads LavaFacts from a log in chunks of any size, a line at a time: a line
// too long to be a record is skipped unread, so that memory stays bounded.
class LavaFactsReader {
public:
    void feed(const char* data, size_t size);
    void finish();
    const LavaFacts& facts() const { return facts_; }

private:
    void line(const std::string& text, size_t at);
    void target(const std::string& message, size_t at);
    void other(const std::string& text);

    LavaFacts facts_;
    std::string line_;
    size_t line_at_ = 0;  // where line_ starts in the log
    size_t offset_ = 0;   // bytes fed so far
    bool skipping_ = false;
    std::string run_token_;  // of the run being read, "" outside one
    bool typed_ = false;     // reading the output of a command typed at the shell
    bool held_ = false;      // a provenance line that counts once its start mark follows
    std::string held_line_;
    size_t held_at_ = 0;
};

// The facts as one JSON object (text that is not UTF-8 as U+FFFD).
void write_lava_facts_json(const LavaFacts& facts, std::ostream& out);

}  // namespace bench_report
