#include "trace_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "calls.h"

namespace kd {
namespace {

void write_json_string(FILE* out, const std::string& text) {
    std::fputc('"', out);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            std::fputc('\\', out);
            std::fputc(c, out);
        } else if (c < 0x20 || c >= 0x7f) {
            std::fprintf(out, "\\u%04x", c);
        } else {
            std::fputc(c, out);
        }
    }
    std::fputc('"', out);
}

}  // namespace

TraceLog::~TraceLog() {
    if (out_) std::fclose(out_);
}

bool TraceLog::open(const std::string& path) {
    if (path.empty()) return true;
    path_ = path;
    out_ = std::fopen(path.c_str(), "we");  // not inherited by the program
    return out_ != nullptr;
}

void TraceLog::fail() {
    if (!failed_) {
        std::fprintf(stderr, "kernel-double: cannot write the trace %s: %s; it ends here\n", path_.c_str(),
                     std::strerror(errno));
    }
    failed_ = true;
}

bool TraceLog::finish() {
    if (!out_) return !failed_;
    bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (!closed) fail();
    return !failed_;
}

void TraceLog::write(const CallRecord& call) {
    if (!out_ || failed_) return;
    std::fprintf(out_, "{\"pid\":%d,\"nr\":%ld,\"name\":", static_cast<int>(call.pid), call.nr);
    write_json_string(out_, call_name(call.nr));
    std::fputs(",\"args\":[", out_);
    for (size_t i = 0; i < call.args.size(); ++i) {
        std::fprintf(out_, "%s%" PRId64, i ? "," : "", call.args[i]);
    }
    std::fputc(']', out_);
    if (call.path) {
        std::fputs(",\"path\":", out_);
        write_json_string(out_, *call.path);
    }
    if (call.has_result) std::fprintf(out_, ",\"result\":%" PRId64, call.result);
    else
        std::fputs(",\"result\":null", out_);
    std::fprintf(out_, ",\"how\":\"%s\"}\n", call.how);
    // The stream keeps its error: one test per record finds a failed write
    // as soon as the buffer holding it goes out.
    if (std::ferror(out_)) fail();
}

}  // namespace kd
