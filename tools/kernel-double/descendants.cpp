#include "descendants.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace kd {
namespace {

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

bool is_pid(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

}  // namespace

std::vector<pid_t> descendants_of(pid_t ancestor) {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    while (dirent* entry = readdir(proc)) {
        if (!is_pid(entry->d_name)) continue;
        pid_t parent = parent_of(entry->d_name);
        if (parent > 0) children.emplace(parent, static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(proc);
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

}  // namespace kd
