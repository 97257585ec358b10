// The tail of the F distribution, for the lack-of-fit test.
#pragma once

namespace qcli {

// Regularised incomplete beta function I_x(a, b).
double IncompleteBeta(double a, double b, double x);
// Probability that an F(d1, d2) variable exceeds f.
double FProbability(double f, double d1, double d2);

}  // namespace qcli
