#include "gnuplot_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace bench_report {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct TempDir {
    std::string path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench-report.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            throw PlotError("cannot create a temporary directory under " + pattern);
        path = buf.data();
    }
    ~TempDir() {
        unlink((path + "/plot.gp").c_str());
        unlink((path + "/gnuplot.log").c_str());
        rmdir(path.c_str());
    }
};

// Runs gnuplot with the given arguments, its output going to `log_path`.
// Returns the exit status, or -1 when it could not be started.
int spawn_gnuplot(const std::vector<std::string>& args, const std::string& log_path) {
    std::vector<char*> argv;
    std::string program = gnuplot_program();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has_terminal(const std::string& name) {
    TempDir dir;
    return spawn_gnuplot({"-e", "set terminal " + name}, dir.path + "/gnuplot.log") == 0;
}

std::string not_found_message() {
    return "cannot run '" + gnuplot_program() + "': install gnuplot (Debian package gnuplot-nox)";
}

// gnuplot opens an output name that starts with '|' as a pipe to a shell
// command; a relative name gets "./" so that it is always a file.
std::string output_argument(const std::string& output) {
    return !output.empty() && output[0] == '/' ? output : "./" + output;
}

}  // namespace

std::string gnuplot_program() {
    const char* p = std::getenv("BENCH_REPORT_GNUPLOT");
    return p && *p ? p : "gnuplot";
}

bool gnuplot_available() {
    TempDir dir;
    return spawn_gnuplot({"--version"}, dir.path + "/gnuplot.log") == 0;
}

std::string terminal_for(const std::string& output) {
    if (ends_with(output, ".svg")) return "svg";
    if (!ends_with(output, ".png")) return "";
    if (!gnuplot_available()) throw PlotError(not_found_message());
    if (has_terminal("pngcairo")) return "pngcairo";
    if (has_terminal("png")) return "png";
    throw PlotError("gnuplot has no PNG terminal (pngcairo or png); write an .svg instead");
}

void run_gnuplot(const std::string& script, const std::string& output) {
    TempDir dir;
    std::string script_path = dir.path + "/plot.gp";
    std::string log_path = dir.path + "/gnuplot.log";
    {
        std::ofstream out(script_path);
        out << script;
        if (!out) throw PlotError("cannot write " + script_path);
    }
    int status = spawn_gnuplot({"-c", script_path, output_argument(output)}, log_path);
    if (status < 0) throw PlotError(not_found_message());
    if (status != 0) throw PlotError("gnuplot failed:\n" + read_file(log_path));
}

}  // namespace bench_report
