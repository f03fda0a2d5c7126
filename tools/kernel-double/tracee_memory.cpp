/*
 * Copies bytes to and from another process by its pid, one contiguous range per call. A transfer
 * counts as done only if the full length moved. The string reader builds on that, going page by
 * page until it meets a NUL.
 */
#include "tracee_memory.h"

#include <sys/uio.h>

#include <cstring>

namespace kd {
namespace {

constexpr uint64_t kPage = 4096;

}  // namespace

bool read_tracee(pid_t pid, uint64_t addr, void* buf, size_t len) {
    iovec local{buf, len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    // A short read is a failure too, though buf may already be partly filled.
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

bool write_tracee(pid_t pid, uint64_t addr, const void* buf, size_t len) {
    iovec local{const_cast<void*>(buf), len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

bool read_tracee_string(pid_t pid, uint64_t addr, std::string& out, size_t max) {
    out.clear();
    char chunk[kPage];
    while (out.size() < max) {
        // Never read across a page end at once: the next page may not exist.
        size_t len = kPage - addr % kPage;
        if (!read_tracee(pid, addr, chunk, len)) return false;
        const void* nul = std::memchr(chunk, '\0', len);
        if (nul) {
            out.append(chunk, static_cast<const char*>(nul) - chunk);
            return true;
        }
        // From here addr is page-aligned: a start at page offset 4000 takes 96 bytes first, then
        // 4096.
        out.append(chunk, len);
        addr += len;
    }
    return false;
}

}  // namespace kd
