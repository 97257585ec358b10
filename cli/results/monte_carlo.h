// What the Monte Carlo draws say about each adjustable parameter: the SD of the refitted values
// and their 2.5 and 97.5 percentiles, over the draws whose refit converged.
#pragma once

#include <cstdint>
#include <vector>

#include "fit/monte_carlo.h"

namespace qcli {

struct MonteCarloParameter {
  size_t index = 0;  // A-index from 0
  bool has = false;  // at least two usable draws
  double mean = 0, sd = 0, low = 0, high = 0;  // low/high: the 2.5 and 97.5 percentiles
};

struct MonteCarloSummary {
  bool ran = false;
  int draws = 0, usable = 0, failed = 0, not_converged = 0;
  uint64_t seed = 0;
  bool bootstrap = false;
  double noise_sd = 0;
  double seconds = 0;  // wall time of the draws (the text report only)
  MonteCarloDraws samples;
  std::vector<MonteCarloParameter> parameters;  // in the order of the adjustable parameters
};

// The percentile q (0..1) of sorted values, interpolated linearly between order statistics.
double Percentile(const std::vector<double>& sorted, double q);

MonteCarloSummary SummariseMonteCarlo(const MonteCarloDraws& draws, const std::vector<size_t>& adjusted,
                                      uint64_t seed, bool bootstrap);

}  // namespace qcli
