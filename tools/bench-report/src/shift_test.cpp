#include "shift_test.h"

#include <algorithm>
#include <cmath>

#include "stats.h"
#include "student_t.h"

namespace bench_report {
namespace {

// A run this many robust standard deviations from its side's median is odd.
constexpr double kOddDistance = 4.0;
// The median absolute deviation of normal values, in standard deviations.
constexpr double kMadToSd = 1.4826;

double median_of(std::vector<double> v) { return stats_of(std::move(v)).median; }

// The values of one side without its odd runs, the most distant first, at
// most one in five.
std::vector<double> kept_values(const std::vector<double>& values, double median, double scale,
                                size_t& left_out) {
    std::vector<double> by_distance = values;
    std::stable_sort(by_distance.begin(), by_distance.end(),
                     [median](double a, double b) { return std::fabs(a - median) > std::fabs(b - median); });
    size_t most = values.size() / 5;
    left_out = 0;
    std::vector<double> kept;
    for (double v : by_distance) {
        if (left_out < most && std::fabs(v - median) > kOddDistance * scale) {
            ++left_out;
            continue;
        }
        kept.push_back(v);
    }
    return kept;
}

ShiftSide describe(const std::vector<double>& kept, size_t n, size_t left_out, double variance_floor) {
    ShiftSide s;
    s.n = n;
    s.left_out = left_out;
    for (double v : kept) s.mean += v;
    s.mean /= static_cast<double>(kept.size());
    for (double v : kept) s.variance += (v - s.mean) * (v - s.mean);
    s.variance = kept.size() > 1 ? s.variance / static_cast<double>(kept.size() - 1) : 0.0;
    s.variance = std::max(s.variance, variance_floor);
    s.low = *std::min_element(kept.begin(), kept.end());
    s.high = *std::max_element(kept.begin(), kept.end());
    return s;
}

}  // namespace

ShiftTest shift_test(const std::vector<double>& base, const std::vector<double>& fresh,
                     const ShiftFloors& floors) {
    ShiftTest t;
    t.base.n = base.size();
    t.fresh.n = fresh.size();
    if (base.size() < 2 || fresh.size() < 2) return t;
    double base_median = median_of(base);
    double new_median = median_of(fresh);
    std::vector<double> distances;
    for (double v : base) distances.push_back(std::fabs(v - base_median));
    for (double v : fresh) distances.push_back(std::fabs(v - new_median));
    double scale = std::max(kMadToSd * median_of(distances), floors.scale);
    size_t base_out = 0, new_out = 0;
    std::vector<double> base_kept = kept_values(base, base_median, scale, base_out);
    std::vector<double> new_kept = kept_values(fresh, new_median, scale, new_out);
    t.base = describe(base_kept, base.size(), base_out, floors.base_variance);
    t.fresh = describe(new_kept, fresh.size(), new_out, floors.new_variance);
    t.testable = true;
    double vb = t.base.variance / static_cast<double>(base_kept.size());
    double vn = t.fresh.variance / static_cast<double>(new_kept.size());
    t.estimate = t.fresh.mean - t.base.mean;
    t.standard_error = std::sqrt(vb + vn);
    t.df = static_cast<double>(std::min(base_kept.size(), new_kept.size()) - 1);
    if (t.standard_error == 0.0) {
        // Two sides of identical values and no floor: certain either way.
        t.p_up = t.estimate > 0.0 ? 0.0 : 1.0;
        t.p_down = t.estimate < 0.0 ? 0.0 : 1.0;
        return t;
    }
    double score = t.estimate / t.standard_error;
    t.p_up = t_upper_tail(score, t.df);
    t.p_down = t_upper_tail(-score, t.df);
    return t;
}

double shift_margin(const ShiftTest& t, double alpha) {
    if (!t.testable) return INFINITY;
    return t_upper_quantile(alpha, t.df) * t.standard_error;
}

}  // namespace bench_report
