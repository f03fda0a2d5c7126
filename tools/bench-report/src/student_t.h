// Student's t distribution, for the one-sided tests and the intervals of
// compare; Boost.Math computes it.
#pragma once

namespace bench_report {

// P(T >= t) for T with `df` degrees of freedom (df > 0).
double t_upper_tail(double t, double df);

// The t with t_upper_tail(t, df) == p, for 0 < p < 1.
double t_upper_quantile(double p, double df);

// P(X >= x) for X binomial with n trials of chance q each.
double binomial_upper_tail(int n, int x, double q);

}  // namespace bench_report
