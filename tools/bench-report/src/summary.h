// The summary report: repeated runs of one mode, figure by figure.
#pragma once

#include <ostream>

#include "aggregate.h"

namespace bench_report {

void write_summary(const Aggregate& a, std::ostream& out);

}  // namespace bench_report
