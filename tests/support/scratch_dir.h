// A fresh directory for one test's files, removed with everything in it when
// the test ends.  It lies under BENCH_SCRATCH_ROOT, on the build's own disk:
// under /tmp, a RAM file system on Varnel, bench.elf would add its RAMFS
// warning to every storage run.  A test that wants that warning passes /tmp
// as the root.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

struct scratch_dir {
    std::string path;

    explicit scratch_dir(const std::string& root = BENCH_SCRATCH_ROOT) {
        std::filesystem::create_directories(root);
        std::string name = root + "/run-XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch directory under " + root);
        path = name;
    }
    ~scratch_dir() {
        std::error_code failed;
        std::filesystem::remove_all(path, failed);
        if (failed) fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), failed.message().c_str());
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string at(const std::string& name) const { return path + "/" + name; }

    // Writes text to the file name inside, and returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string file = at(name);
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    // The names of what lies directly inside.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path))
            names.insert(e.path().filename().string());
        return names;
    }
};
