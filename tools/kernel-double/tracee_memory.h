// Reading and writing the memory of a stopped traced process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kd {

// Reads a NUL-terminated string of at most `max` bytes at `addr`.
bool read_tracee_string(pid_t pid, uint64_t addr, std::string& out, size_t max = 4096);

bool read_tracee(pid_t pid, uint64_t addr, void* buf, size_t len);
bool write_tracee(pid_t pid, uint64_t addr, const void* buf, size_t len);

}  // namespace kd
