// The processes below the double in the host's process tree, traced or not.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kd {

// Every process whose chain of parents reaches `ancestor`, read from /proc.
// The double is a child subreaper, so whatever the program started and left
// is found here even after its parent ended.
std::vector<pid_t> descendants_of(pid_t ancestor);

}  // namespace kd
