// Student's t distribution: the tail probability and its inverse, for the
// two-sided tests and intervals of compare.
#pragma once

namespace bench_report {

// P(|T| >= |t|) for T with `df` degrees of freedom (df > 0, may be
// fractional, as Welch's approximation gives).
double t_two_sided_p(double t, double df);

// The t with t_two_sided_p(t, df) == p, for 0 < p <= 1.
double t_two_sided_quantile(double p, double df);

}  // namespace bench_report
