// Statistics the host computes itself from the final point file: the module's variance
// factor, the conventional asymptotic standard errors, and the lack-of-fit test.
#pragma once

#include <vector>

#include "data.h"

namespace qhost {

struct HostStatistics {
  int observations = 0;        // observations at the points marked Y
  int observed_pairs = 0;      // (point, output) pairs marked Y with at least one observation
  long double weighted_ss = 0; // sum of w (observed - computed)^2 over Y observations
  double s2 = 0;               // weighted_ss / (observations - adjustable), 0 without freedom
  double variance_factor = 1;  // the module's geometric-mean factor v, recomputed
  // Lack of fit against pure error (present when replicates allow it).
  bool lack_of_fit = false;
  double pure_error_ss = 0, lack_of_fit_ss = 0;
  int pure_error_df = 0, lack_of_fit_df = 0;
  double f_ratio = 0, f_probability = 0;
};

HostStatistics ComputeHostStatistics(const std::vector<Point>& points, int outputs, double weight_exponent,
                                     int adjustable);

// The module's variance factor over the final points: geometric mean over the observed outputs
// of the Y points with mean and mean square above 1e-200 of MeanSquare / Mean^e.
double VarianceFactor(const std::vector<Point>& points, int outputs, double weight_exponent);

// Weight of an observation with replicate mean m, as the module gives it.
long double Weight(char use, long double mean, double weight_exponent);

// Regularised incomplete beta function I_x(a, b).
double IncompleteBeta(double a, double b, double x);
// Probability that an F(d1, d2) variable exceeds f.
double FProbability(double f, double d1, double d2);

}  // namespace qhost
