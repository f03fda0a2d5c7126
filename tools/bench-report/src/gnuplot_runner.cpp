#include "gnuplot_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

// The last bytes of every whole chart: gnuplot's SVG closes its root element
// (then only white space follows), and a PNG ends with its IEND chunk: a
// length of 0, the type, and that chunk's CRC.
constexpr char kSvgEnd[] = "</svg>";
constexpr char kPngEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";

bool ends_whole(const std::string& output, std::string tail) {
    if (ends_with(output, ".png")) return ends_with(tail, std::string(kPngEnd, sizeof kPngEnd - 1));
    while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
    return ends_with(tail, kSvgEnd);
}

// Up to the last 64 bytes of the open file; false if they cannot be read.
bool read_tail(int fd, off_t size, std::string& tail) {
    off_t from = size > 64 ? size - 64 : 0;
    tail.assign(static_cast<size_t>(size - from), '\0');
    return pread(fd, tail.data(), tail.size(), from) == static_cast<ssize_t>(tail.size());
}

// gnuplot does not report a failed write: on a full file system it exits 0
// and leaves a chart cut short. So the chart is read back, and one that does
// not end as its format ends is removed and the plot fails. Only a regular
// file can be read back or removed; what went into a pipe or a device is
// gnuplot's to answer for.
void check_chart(const std::string& output) {
    int fd = open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw PlotError("gnuplot wrote no chart to " + output);
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string tail;
    bool whole = !regular || (read_tail(fd, st.st_size, tail) && ends_whole(output, tail));
    close(fd);
    if (whole) return;
    unlink(output.c_str());
    throw PlotError("gnuplot did not write the whole chart to " + output +
                    " (is its file system full?); the partial file was removed");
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
        // Closed before the check: the last of the script leaves the
        // stream's buffer only then, and a full file system fails it there.
        std::ofstream out(script_path);
        out << script;
        out.close();
        if (!out) throw PlotError("cannot write " + script_path);
    }
    int status = spawn_gnuplot({"-c", script_path, output_argument(output)}, log_path);
    if (status < 0) throw PlotError(not_found_message());
    if (status != 0) throw PlotError("gnuplot failed:\n" + read_file(log_path));
    check_chart(output);
}

}  // namespace bench_report
