// The processes below the double in the host's process tree, traced or not.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kd {

// Every process whose chain of parents reaches `ancestor`, read from /proc.
// The double is a child subreaper, so whatever the program started and left
// is found here even after its parent ended.
// Walks down through each process's children files where the kernel has
// them, else reads the whole process table (descendants_by_table).
std::vector<pid_t> descendants_of(pid_t ancestor);

// The same from the parent of every process on the host: slower.
std::vector<pid_t> descendants_by_table(pid_t ancestor);

}  // namespace kd
