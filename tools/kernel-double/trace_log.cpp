/*
 * Turns call records into JSON lines and gathers them in memory before they go to the output file.
 * Nothing is kept until open() has succeeded with a non-empty path, and finish() must follow the
 * last write() to push out the remainder. The first failure sets failed_, which silences later
 * writes and messages.
 */
#include "trace_log.h"

#include <cinttypes>
#include <cstdio>

#include "calls.h"

namespace kd {
namespace {

// Records are written a page at a time, as a C library stream would.
constexpr size_t kFlushBytes = 4096;

void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    // Unsigned, because a signed byte from 0x80 up would turn negative and print as eight hex
    // digits.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void append_number(std::string& out, int64_t value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRId64, value);
    out += digits;
}

}  // namespace

bool TraceLog::open(const std::string& path) {
    if (path.empty()) return true;
    path_ = path;
    open_ = out_.open(path);
    return open_;
}

void TraceLog::flush() {
    if (pending_.empty()) return;
    bool written = out_.write(pending_.data(), pending_.size());
    // Cleared even after a failed write: those records are dropped, not tried again.
    pending_.clear();
    if (written || failed_) return;
    failed_ = true;
    std::fprintf(stderr, "kernel-double: cannot write the trace %s: %s; it ends here\n", path_.c_str(),
                 out_.error().c_str());
}

bool TraceLog::finish() {
    if (!open_) return true;
    flush();
    open_ = false;
    bool closed = out_.close();
    // A close can fail after every write succeeded; if flush() already reported a failure, no
    // second message follows.
    if (!closed && !failed_) {
        failed_ = true;
        std::fprintf(stderr, "kernel-double: cannot write the trace %s: %s\n", path_.c_str(),
                     out_.error().c_str());
    }
    return !failed_;
}

void TraceLog::write(const CallRecord& call) {
    if (!open_ || failed_) return;
    pending_ += "{\"pid\":";
    append_number(pending_, call.pid);
    pending_ += ",\"nr\":";
    append_number(pending_, call.nr);
    pending_ += ",\"name\":";
    append_json_string(pending_, call_name(call.nr));
    pending_ += ",\"args\":[";
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (i) pending_ += ',';
        append_number(pending_, call.args[i]);
    }
    pending_ += ']';
    if (call.path) {
        pending_ += ",\"path\":";
        append_json_string(pending_, *call.path);
    }
    pending_ += ",\"result\":";
    if (call.has_result) append_number(pending_, call.result);
    else
        pending_ += "null";
    pending_ += ",\"how\":\"";
    pending_ += call.how;
    pending_ += "\"}\n";
    // Checked only after a whole record, so each flush ends on a line end and may exceed
    // kFlushBytes.
    if (pending_.size() >= kFlushBytes) flush();
}

}  // namespace kd
