// The tail of the F distribution, for the lack-of-fit test, and the quantiles of Student's t for
// the confidence intervals.
#pragma once

namespace qcli {

// Regularised incomplete beta function I_x(a, b).
double IncompleteBeta(double a, double b, double x);
// Probability that an F(d1, d2) variable exceeds f.
double FProbability(double f, double d1, double d2);
// The t with P(T <= t) = p for Student's T on `df` degrees of freedom, 0.5 < p < 1 (0.975: the
// half-width factor of a 95% interval); not a number for df < 1 or p outside (0.5, 1).
double StudentTQuantile(double p, double df);

}  // namespace qcli
