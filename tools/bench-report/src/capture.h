// Everything read from one side's logs, with the runs grouped by mode: a
// serial console log of cpu runs and then ram runs is one capture.
#pragma once

#include <string>
#include <vector>

#include "aggregate.h"
#include "record.h"

namespace bench_report {

struct Capture {
    std::vector<Aggregate> modes;  // one per mode, in the order of first appearance
    std::vector<Record> unparsed;  // lines no format fits, from all runs
    size_t runs() const;
};

// Throws InputError for missing or empty files, and when no run holds a
// benchmark line.
Capture capture_logs(const std::vector<std::string>& paths);

Capture capture_records(const std::vector<Record>& records);

}  // namespace bench_report
