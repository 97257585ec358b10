/*
 * Summarises the Monte Carlo refits. Each draw is first classed as failed (NaN values), not
 * converged, or usable. Then, for each adjustable parameter, the mean, sample SD and 2.5 / 97.5
 * percentiles are taken over the usable draws only. Percentile interpolates linearly on
 * already-sorted values.
 */
#include "results/monte_carlo.h"

#include <algorithm>
#include <cmath>

namespace qcli {

double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return std::nan("");
  // For example, 5 values and q = 0.975 give at = 3.9, which is sorted[3] + 0.9 (sorted[4] -
  // sorted[3]).
  const double at = q * static_cast<double>(sorted.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(at));
  // Clamped so that q = 1 does not read past the end.
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (at - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

MonteCarloSummary SummariseMonteCarlo(const MonteCarloDraws& draws, const std::vector<size_t>& adjusted,
                                      uint64_t seed, bool bootstrap) {
  MonteCarloSummary s;
  s.ran = true;
  s.draws = draws.draws;
  s.seed = seed;
  s.bootstrap = bootstrap;
  s.noise_sd = draws.noise_sd;
  s.samples = draws;
  const size_t n = static_cast<size_t>(draws.adjustable);
  std::vector<bool> usable(static_cast<size_t>(draws.draws));
  for (size_t d = 0; d < usable.size(); ++d) {
    // A draw counts as failed when its first value is NaN. With no adjustable parameters, no draw
    // counts as failed.
    const bool failed = n > 0 && std::isnan(draws.values[d * n]);
    usable[d] = !failed && draws.converged[d];
    s.failed += failed;
    s.not_converged += !failed && !draws.converged[d];
    s.usable += usable[d];
  }
  for (size_t i = 0; i < n; ++i) {
    MonteCarloParameter p;
    // adjusted must have at least `adjustable` entries, in the same order as the draws' columns.
    p.index = adjusted[i];
    std::vector<double> v;
    for (size_t d = 0; d < usable.size(); ++d)
      if (usable[d]) v.push_back(draws.values[d * n + i]);
    // The SD divides by n - 1, so it needs at least two usable draws.
    p.has = v.size() >= 2;
    if (p.has) {
      double sum = 0, square = 0;
      for (double x : v) sum += x;
      p.mean = sum / static_cast<double>(v.size());
      for (double x : v) square += (x - p.mean) * (x - p.mean);
      p.sd = std::sqrt(square / static_cast<double>(v.size() - 1));
      std::sort(v.begin(), v.end());
      p.low = Percentile(v, 0.025);
      p.high = Percentile(v, 0.975);
    }
    s.parameters.push_back(p);
  }
  return s;
}

}  // namespace qcli
