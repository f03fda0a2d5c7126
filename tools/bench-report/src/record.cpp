#include "record.h"

namespace bench_report {

const Field* Record::field(const std::string& name) const {
    for (const Field& f : fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

double resolution_percent(long long span_ms) {
    if (span_ms <= 0) return -1.0;
    return 100.0 / static_cast<double>(span_ms);
}

}  // namespace bench_report
