/*
 * Passes tail and quantile questions to Boost.Math through complements, which keep small tails
 * precise where 1 - cdf would round to 0.
 */
#include "student_t.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>

namespace bench_report {

double t_upper_tail(double t, double df) {
    if (std::isinf(t)) return t > 0 ? 0.0 : 1.0;
    boost::math::students_t dist(df);
    return boost::math::cdf(boost::math::complement(dist, t));
}

double t_upper_quantile(double p, double df) {
    boost::math::students_t dist(df);
    return boost::math::quantile(boost::math::complement(dist, p));
}

double binomial_upper_tail(int n, int x, double q) {
    if (x <= 0) return 1.0;
    if (x > n) return 0.0;
    boost::math::binomial_distribution<double> dist(n, q);
    // X takes whole numbers only, so P(X > x - 1) equals P(X >= x).
    return boost::math::cdf(boost::math::complement(dist, x - 1));
}

}  // namespace bench_report
