#include "shift_test.h"

#include <algorithm>
#include <cmath>

#include "student_t.h"

namespace bench_report {
namespace {

// A run this many robust standard deviations from its side's median is odd.
constexpr double kOddDistance = 4.0;
// At most one run in this many is left out as odd.
constexpr size_t kRunsPerLeftOut = 5;
// The median absolute deviation of normal values, in standard deviations.
constexpr double kMadToSd = 1.4826;

// The median of sorted values.
double median_of_sorted(const std::vector<double>& v, size_t lo, size_t hi) {
    size_t n = hi - lo;
    size_t mid = lo + n / 2;
    return n % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
}

// The distances of sorted values from their median, smallest first: they
// come from walking outward from the middle, one step to whichever side is
// nearer. Nothing is copied, so a side of millions of runs costs no memory.
class DistanceWalk {
public:
    DistanceWalk(const std::vector<double>& v, double median) : v_(v), median_(median) {
        right_ = std::lower_bound(v.begin(), v.end(), median) - v.begin();
        left_ = right_;
    }
    bool done() const { return left_ == 0 && right_ == v_.size(); }
    double next_distance() const {
        double down = left_ > 0 ? median_ - v_[left_ - 1] : INFINITY;
        double up = right_ < v_.size() ? v_[right_] - median_ : INFINITY;
        return std::min(down, up);
    }
    void step() {
        double down = left_ > 0 ? median_ - v_[left_ - 1] : INFINITY;
        double up = right_ < v_.size() ? v_[right_] - median_ : INFINITY;
        if (down <= up) --left_;
        else
            ++right_;
    }

private:
    const std::vector<double>& v_;
    double median_;
    size_t left_ = 0;
    size_t right_ = 0;
};

// The median distance of each value from its own side's median, over both
// sides: the k-th smallest of the two walks merged.
double pooled_median_distance(const std::vector<double>& a, double a_median, const std::vector<double>& b,
                              double b_median) {
    DistanceWalk wa(a, a_median), wb(b, b_median);
    size_t n = a.size() + b.size();
    double below = 0.0, at = 0.0;
    for (size_t i = 0; i <= n / 2; ++i) {
        below = at;
        bool from_a = !wa.done() && (wb.done() || wa.next_distance() <= wb.next_distance());
        DistanceWalk& w = from_a ? wa : wb;
        at = w.next_distance();
        w.step();
    }
    return n % 2 == 1 ? at : (below + at) / 2.0;
}

// Leaves out the odd runs of a sorted side: they lie at its ends, the most
// distant first, at most one in five. [lo, hi) is what is kept.
void leave_out_odd(const std::vector<double>& v, double median, double fence, size_t& lo, size_t& hi,
                   size_t& left_out) {
    lo = 0;
    hi = v.size();
    left_out = 0;
    size_t most = v.size() / kRunsPerLeftOut;
    while (left_out < most) {
        double down = median - v[lo];
        double up = v[hi - 1] - median;
        if (std::max(down, up) <= fence) break;
        if (down >= up) ++lo;
        else
            --hi;
        ++left_out;
    }
}

// The runs of a sorted side too small to leave any out that lie beyond the
// fence all the same.
size_t beyond_fence(const std::vector<double>& v, size_t lo, size_t hi, double median, double fence) {
    size_t n = 0;
    if (v.size() >= kRunsPerLeftOut) return 0;
    for (size_t i = lo; i < hi; ++i) n += std::fabs(v[i] - median) > fence ? 1 : 0;
    return n;
}

ShiftSide describe(const std::vector<double>& v, size_t lo, size_t hi, size_t left_out,
                   double variance_floor) {
    ShiftSide s;
    s.n = v.size();
    s.left_out = left_out;
    double kept = static_cast<double>(hi - lo);
    for (size_t i = lo; i < hi; ++i) s.mean += v[i];
    s.mean /= kept;
    for (size_t i = lo; i < hi; ++i) s.variance += (v[i] - s.mean) * (v[i] - s.mean);
    s.variance = hi - lo > 1 ? s.variance / (kept - 1.0) : 0.0;
    s.variance = std::max(s.variance, variance_floor);
    s.low = v[lo];
    s.high = v[hi - 1];
    return s;
}

// The values of a sorted side within the fence of its median.
std::vector<double> within_fence(const std::vector<double>& v, double median, double fence) {
    std::vector<double> kept;
    for (double x : v)
        if (std::fabs(x - median) <= fence) kept.push_back(x);
    return kept;
}

// Welch-Satterthwaite's estimate where both sides kept as many runs: there
// it holds the level and gains power over the smaller side's count. Where
// the sides differ in size it is too generous (the small side's variance is
// small by chance exactly when the score is large), and the smaller side's
// kept runs less one hold the level instead. Never below that count.
double degrees_of_freedom(double vb, double base_kept, double vn, double new_kept) {
    double smaller = std::min(base_kept, new_kept) - 1.0;
    if (base_kept != new_kept || vb + vn == 0.0) return smaller;
    double welch = (vb + vn) * (vb + vn) / (vb * vb / (base_kept - 1.0) + vn * vn / (new_kept - 1.0));
    return std::max(smaller, welch);
}

}  // namespace

ShiftTest shift_test(std::vector<double> base, std::vector<double> fresh, const ShiftFloors& floors,
                     Degrees degrees) {
    ShiftTest t;
    t.base.n = base.size();
    t.fresh.n = fresh.size();
    if (base.size() < 2 || fresh.size() < 2) return t;
    std::sort(base.begin(), base.end());
    std::sort(fresh.begin(), fresh.end());
    double base_median = median_of_sorted(base, 0, base.size());
    double new_median = median_of_sorted(fresh, 0, fresh.size());
    double scale =
        std::max(kMadToSd * pooled_median_distance(base, base_median, fresh, new_median), floors.scale);
    size_t base_lo, base_hi, base_out, new_lo, new_hi, new_out;
    leave_out_odd(base, base_median, kOddDistance * scale, base_lo, base_hi, base_out);
    leave_out_odd(fresh, new_median, kOddDistance * scale, new_lo, new_hi, new_out);
    t.base = describe(base, base_lo, base_hi, base_out, floors.base_variance);
    t.fresh = describe(fresh, new_lo, new_hi, new_out, floors.new_variance);
    t.base.odd_kept = beyond_fence(base, base_lo, base_hi, base_median, kOddDistance * scale);
    t.fresh.odd_kept = beyond_fence(fresh, new_lo, new_hi, new_median, kOddDistance * scale);
    t.testable = true;
    double base_kept = static_cast<double>(base_hi - base_lo);
    double new_kept = static_cast<double>(new_hi - new_lo);
    double vb = t.base.variance / base_kept;
    double vn = t.fresh.variance / new_kept;
    t.estimate = t.fresh.mean - t.base.mean;
    t.standard_error = std::sqrt(vb + vn);
    t.df = degrees == Degrees::welch_at_equal_sizes ? degrees_of_freedom(vb, base_kept, vn, new_kept)
                                                    : std::min(base_kept, new_kept) - 1.0;
    if (t.standard_error == 0.0) {
        // Two sides of identical values and no floor: certain either way.
        t.p_up = t.estimate > 0.0 ? 0.0 : 1.0;
        t.p_down = t.estimate < 0.0 ? 0.0 : 1.0;
        return t;
    }
    double score = t.estimate / t.standard_error;
    t.p_up = t_upper_tail(score, t.df);
    t.p_down = t_upper_tail(-score, t.df);
    t.estimate_odd_out = t.estimate;
    if (t.base.odd_kept + t.fresh.odd_kept == 0) return t;
    std::vector<double> base_in = within_fence(base, base_median, kOddDistance * scale);
    std::vector<double> new_in = within_fence(fresh, new_median, kOddDistance * scale);
    if (base_in.size() < 2 || new_in.size() < 2) return t;
    ShiftTest without = shift_test(std::move(base_in), std::move(new_in), floors, degrees);
    t.estimate_odd_out = without.estimate;
    return t;
}

double shift_margin(const ShiftTest& t, double alpha) {
    if (!t.testable) return INFINITY;
    return t_upper_quantile(alpha, t.df) * t.standard_error;
}

}  // namespace bench_report
