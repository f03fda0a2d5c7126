// Names and classes of the system calls the double meets.
#pragma once

#include <cstdint>
#include <string>

namespace kd {

// Call numbers of the x86-64 table that the double treats specially.
enum CallNumber : long {
    kRead = 0,
    kWrite = 1,
    kOpen = 2,
    kClose = 3,
    kSchedYield = 24,
    kClone = 56,
    kFork = 57,
    kVfork = 58,
    kExit = 60,
    kWait4 = 61,
    kKill = 62,
    kFsync = 74,
    kUnlink = 87,
    kClockGettime = 228,
    kWaitid = 247,
    kOpenat = 257,
    kClone3 = 435,
    kTicks = 521,
};

constexpr int64_t kWnohang = 1;

// The name of call `nr`, or "call_NR" for one the double has no name for.
std::string call_name(long nr);

// The call number named `name` (a name or a decimal number); -1 if unknown.
long call_number(const std::string& name);

// True for the twelve calls the program makes itself.
bool is_program_call(long nr);

// True for the calls the C library makes for start-up, output, heap and exit.
bool is_library_call(long nr);

// How many arguments call `nr` takes, as far as the trace shows them.
int call_arg_count(long nr);

}  // namespace kd
