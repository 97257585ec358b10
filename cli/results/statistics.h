// What the program derives from the final points, computed once after they are read back from
// the module: for every point and output the replicate mean, the residual and the weight of its
// observations; over the fit the module's variance factor, the conventional residual variance
// s2 and the lack-of-fit test. The report, the JSON, the CSV files and the plot all read this
// record; none of them computes a statistic of its own.
#pragma once

#include <array>
#include <vector>

#include "base/limits.h"
#include "read/data.h"

namespace qcli {

// One output at one point.
struct OutputStatistics {
  int count = 0;           // observations
  long double mean = 0;    // replicate mean m; 0 without observations
  long double weight = 0;  // of each observation at a fitted (Y) point: 1/sigma^2 from a sigma column, else
                           // m^-e (1 for e = 0; 0 for m <= 1e-200); 0 at any other point (read/weights.h)
  double residual = 0;     // m - computed, as the program reports it (0 without observations)
  std::array<double, kMaxReplicates> deviations{};  // observation - computed, for each replicate
};

// The outputs of one point, in the model's order.
using PointStatistics = std::array<OutputStatistics, kMaxOutputs>;

struct FitStatistics {
  std::vector<PointStatistics> points;  // in the order of the points
  int observations = 0;          // observations at the points marked Y
  int observed_pairs = 0;        // (point, output) pairs marked Y with at least one observation
  long double weighted_ss = 0;   // sum of w (observed - computed)^2 over Y observations
  double s2 = 0;                 // weighted_ss / (observations - adjustable), 0 without freedom
  // The module's own summaries, recomputed from the points as the module computes them: the
  // residual mean square weighted_ss / (sum of the weights), and the determination index
  // 1 - sum w n (computed - mean)^2 / sum w n (computed - grand mean)^2 (0 where a sum is 0).
  double residual_mean_square = 0, determination = 0;
  double variance_factor = 1;    // the module's geometric-mean factor v, recomputed
  // Lack of fit against pure error (present when replicates allow it).
  bool lack_of_fit = false;
  double pure_error_ss = 0, lack_of_fit_ss = 0;
  int pure_error_df = 0, lack_of_fit_df = 0;
  double f_ratio = 0, f_probability = 0;
};

// The record of the final `points` of a model with `outputs` outputs, fitted with the weight
// exponent `weight_exponent` and `adjustable` adjustable parameters.
FitStatistics ComputeFitStatistics(const std::vector<Point>& points, size_t outputs, double weight_exponent,
                                   int adjustable);

}  // namespace qcli
