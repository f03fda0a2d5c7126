#include "harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "../support/block_pattern.h"

namespace conformance {

const char* const kMemLine = "[bench][ram-delta] before=1000 kB after=1000 kB delta=0 kB";

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void remove_tree(const std::string& dir) {
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

std::vector<int64_t> parse_args(const std::string& list) {
    std::vector<int64_t> args;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) args.push_back(std::strtoll(item.c_str(), nullptr, 10));
    }
    return args;
}

// The text after "key": up to the end of the value (our own trace format).
std::string field(const std::string& line, const std::string& key) {
    std::string tag = "\"" + key + "\":";
    size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    if (line[at] == '[') return line.substr(at + 1, line.find(']', at) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

TraceCall parse_call(const std::string& line) {
    TraceCall call;
    call.pid = std::atoi(field(line, "pid").c_str());
    call.nr = std::atol(field(line, "nr").c_str());
    call.args = parse_args(field(line, "args"));
    call.path = field(line, "path");
    std::string result = field(line, "result");
    call.has_result = result != "null";
    call.result = std::strtoll(result.c_str(), nullptr, 10);
    call.how = field(line, "how");
    return call;
}

std::vector<std::string> double_argv(const Scratch& scratch, const RunSetup& setup) {
    std::vector<std::string> argv = {KERNEL_DOUBLE};
    for (size_t i = 0; i < setup.meminfo.size(); ++i) {
        const std::string& text = setup.meminfo[i];
        argv.push_back("--meminfo");
        argv.push_back(text == "missing" ? text
                                         : scratch.write("meminfo." + std::to_string(i), text));
    }
    for (const std::string& word : setup.double_args) argv.push_back(scratch.expand(word));
    argv.insert(argv.end(), {"--trace", scratch.path("trace.json"), "--summary",
                             scratch.path("summary.txt"), "--timeout", "60", "--", setup.program});
    for (const std::string& word : setup.bench_args) argv.push_back(scratch.expand(word));
    return argv;
}

[[noreturn]] void exec_double(const std::vector<std::string>& words, int out_fd, uint64_t limit) {
    dup2(out_fd, 1);
    close(out_fd);
    if (limit) {
        rlimit r{limit, limit};
        setrlimit(RLIMIT_AS, &r);
    }
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

std::vector<TraceCall> BenchRun::calls_of(long nr) const {
    std::vector<TraceCall> picked;
    for (const TraceCall& c : calls) {
        if (c.nr == nr) picked.push_back(c);
    }
    return picked;
}

std::vector<int> BenchRun::pids_forked() const {
    std::vector<int> pids;
    for (const TraceCall& c : calls_of(57)) {
        if (c.result > 0) pids.push_back(static_cast<int>(c.result));
    }
    return pids;
}

Scratch::Scratch() {
    std::string pattern = std::string(SCRATCH_ROOT) + "/bench-test.XXXXXX";
    mkdir(SCRATCH_ROOT, 0755);
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("cannot make scratch directory");
    dir_ = pattern;
}

Scratch::~Scratch() { remove_tree(dir_); }

std::string Scratch::write(const std::string& name, const std::string& text) const {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::string Scratch::expand(const std::string& text) const {
    std::string out = text;
    replace_all(out, "{D}", dir_);
    return out;
}

BenchRun run_bench(const Scratch& scratch, const RunSetup& setup) {
    std::vector<std::string> argv = double_argv(scratch, setup);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        exec_double(argv, pipe_fds[1], setup.address_space_limit);
    }
    close(pipe_fds[1]);
    BenchRun run;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) run.out.append(buf, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.lines = split_lines(run.out);
    for (const std::string& line : split_lines(read_file(scratch.path("trace.json")))) {
        run.calls.push_back(parse_call(line));
    }
    run.summary = read_file(scratch.path("summary.txt"));
    return run;
}

BenchRun run_bench(const Scratch& scratch, const std::vector<std::string>& double_args,
                   const std::vector<std::string>& bench_args) {
    RunSetup setup;
    setup.double_args = double_args;
    setup.bench_args = bench_args;
    return run_bench(scratch, setup);
}

std::vector<std::string> frozen_with_faults(const std::vector<std::string>& rules) {
    std::vector<std::string> args = {"--clock", "frozen:0"};
    for (const std::string& rule : rules) args.insert(args.end(), {"--fail", rule});
    return args;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string block_pattern_file(uint64_t total, int bs) {
    return patterned_file(1, total, static_cast<size_t>(bs));
}

}  // namespace conformance
