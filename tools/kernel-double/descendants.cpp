#include "descendants.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace kd {
namespace {

bool is_pid(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// The numeric entries of a /proc directory (processes, or a process's tasks).
std::vector<std::string> numeric_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* entry = readdir(d)) {
        if (is_pid(entry->d_name)) names.push_back(entry->d_name);
    }
    closedir(d);
    return names;
}

// The children of `pid`, from each of its threads' children file; false
// if one of those files could not be read (a thread that just ended, or a
// kernel built without them).
bool children_of(pid_t pid, std::vector<pid_t>& out) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    bool all = true;
    for (const std::string& tid : numeric_entries(tasks)) {
        std::ifstream in(tasks + "/" + tid + "/children");
        if (!in) all = false;
        for (long child = 0; in >> child;) out.push_back(static_cast<pid_t>(child));
    }
    return all;
}

// The parent in /proc/PID/stat: the field after the state, which follows
// the name in parentheses (a name may itself hold ") ").
pid_t parent_of(const std::string& pid) {
    std::string path = "/proc/" + pid + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return 0;
    char text[1024];
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    if (!close) return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return 0;
    return parent;
}

}  // namespace

// The fallback: one file read per process on the host.
std::vector<pid_t> descendants_by_table(pid_t ancestor) {
    std::multimap<pid_t, pid_t> children;
    for (const std::string& pid : numeric_entries("/proc")) {
        pid_t parent = parent_of(pid);
        if (parent > 0) children.emplace(parent, static_cast<pid_t>(std::atoi(pid.c_str())));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next = {ancestor};
    while (!next.empty()) {
        pid_t parent = next.back();
        next.pop_back();
        auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

// The children files make the cost follow the size of the program's tree,
// not of the host's. Where the kernel has none (the ancestor's own cannot
// be read), the whole process table is read instead.
std::vector<pid_t> descendants_of(pid_t ancestor) {
    std::vector<pid_t> found;
    if (!children_of(ancestor, found)) return descendants_by_table(ancestor);
    for (size_t i = 0; i < found.size(); ++i) children_of(found[i], found);
    return found;
}

}  // namespace kd
