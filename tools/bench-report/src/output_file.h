// Where a report goes: standard output, or a file given with -o that is
// written whole or not at all, and is never one of the logs read.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace bench_report {

// Runs `write` on `out` when `path` is empty; otherwise on a new file beside
// `path` (or beside the file a link `path` names), which replaces it once it
// is complete, and is removed when anything fails or SIGINT, SIGTERM or
// SIGHUP comes meanwhile (the signal then ends the program, as it would
// have). What is not a regular file (a device, a FIFO, a link to one) is
// written through instead, never replaced. Throws InputError when `path`
// is one of `inputs` (the same file, through any link), or cannot be
// written.
void write_report(const std::string& path, const std::vector<std::string>& inputs, std::ostream& out,
                  const std::function<void(std::ostream&)>& write);

}  // namespace bench_report
