/*
 * Looks up a record's fields by name and guards the limits of their numbers: what fits in a signed
 * 64-bit integer and what a double holds exactly.
 */
#include "record.h"

namespace bench_report {

const Field* Record::field(const std::string& name) const {
    for (const Field& f : fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

bool Field::to_int64(long long& out) const {
    if (!whole) return false;
    constexpr unsigned long long largest = 9223372036854775807ULL;
    if (negative) {
        // The negative side reaches one further, to 2^63. That magnitude has no positive long
        // long, so the value is built as -(2^63 - 1) - 1.
        if (magnitude > largest + 1) return false;
        // Negating in unsigned arithmetic reaches the smallest value too.
        out = magnitude == largest + 1 ? -static_cast<long long>(largest) - 1
                                       : -static_cast<long long>(magnitude);
        return true;
    }
    if (magnitude > largest) return false;
    out = static_cast<long long>(magnitude);
    return true;
}

bool Field::exact_in_double() const { return !whole || magnitude <= kLargestExactWhole; }

double resolution_percent(long long span_ms) {
    // Covers untimed spans (-1) as well as 0; 200 ms gives 0.5.
    if (span_ms <= 0) return -1.0;
    return 100.0 / static_cast<double>(span_ms);
}

}  // namespace bench_report
