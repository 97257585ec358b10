// Monte Carlo errors of a trust-region fit: synthetic data sets made from the fitted model (the
// computed values plus Gaussian noise of the fit's residual standard deviation, or plus residuals
// drawn with replacement: the bootstrap), each refitted by the trust region from the fitted values.
//
// The draws run one after another, each refit on the model primitives, which spread the points of
// every solve and derivative pass over the threads (the module holds one model per process, so two
// refits cannot run side by side). Draw d takes its noise from a generator seeded by (seed, d) alone
// and the primitives give the same results on any number of threads: the draws are the same for a
// given seed whatever the thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fit/problem.h"
#include "run/primitives.h"

namespace qcli {

struct MonteCarloOptions {
  int draws = 0;
  uint64_t seed = 1;
  bool bootstrap = false;   // resample the weighted residuals instead of Gaussian noise
  int max_iterations = 100;  // of each refit
  std::function<void(int done)> on_draw;  // after every draw; may be empty
};

struct MonteCarloDraws {
  int draws = 0, adjustable = 0;
  // The refitted values of the adjustable parameters (in the order of the problem's map), draw by
  // draw [draws x adjustable]; a draw whose refit failed (a point unsolvable) holds not-a-number.
  std::vector<double> values;
  std::vector<bool> converged;  // of each draw's refit
  double noise_sd = 0;          // the residual standard deviation s = sqrt(S / (n - p)) of the fit
};

// Draws from the fit that ended at `fitted` (every parameter's value), with the primitives solved
// there. The primitives end at the last draw's values.
MonteCarloDraws RunMonteCarlo(ModelPrimitives& primitives, const LeastSquaresProblem& problem,
                              const std::vector<Point>& points, const std::vector<double>& fitted,
                              const MonteCarloOptions& options);

}  // namespace qcli
