#include "fit/monte_carlo.h"

#include <cmath>
#include <limits>
#include <random>

#include "base/gaussian.h"
#include "base/user_error.h"
#include "fit/trust_region.h"

namespace qcli {
namespace {

// The seed of draw d: SplitMix64 of the run's seed and the draw's number, so that neighbouring
// draws get unrelated generators.
uint64_t DrawSeed(uint64_t seed, int draw) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (static_cast<uint64_t>(draw) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The computed value of every observation and the weighted residuals r = sqrt(w) (computed - observed).
struct FittedObservations {
  std::vector<double> computed, residuals;
  double noise_sd = 0;
};

FittedObservations AtFit(const ModelPrimitives& primitives, const LeastSquaresProblem& problem) {
  FittedObservations f;
  const std::vector<double> outputs = primitives.Outputs();
  const size_t width = primitives.outputs();
  double sum = 0;
  for (const Observation& ob : problem.observations) {
    f.computed.push_back(outputs[ob.point * width + ob.output]);
    f.residuals.push_back(ob.root_weight * (f.computed.back() - ob.observed));
    sum += f.residuals.back() * f.residuals.back();
  }
  f.noise_sd = std::sqrt(sum / static_cast<double>(problem.observations.size() - problem.map.size()));
  return f;
}

// Draw d's synthetic observations: computed + s z / sqrt(w), or computed + r_j / sqrt(w) with j drawn
// uniformly from the observations.
void Synthesize(const FittedObservations& f, int draw, const MonteCarloOptions& options,
                LeastSquaresProblem& synthetic) {
  const uint64_t seed = DrawSeed(options.seed, draw);
  const size_t m = f.computed.size();
  if (options.bootstrap) {
    std::mt19937_64 engine(seed);
    for (size_t i = 0; i < m; ++i) {
      const size_t j = static_cast<size_t>(static_cast<double>(engine() >> 11) * 0x1.0p-53 * static_cast<double>(m));
      synthetic.observations[i].observed = f.computed[i] + f.residuals[j] / synthetic.observations[i].root_weight;
    }
    return;
  }
  Gaussian gaussian(seed);
  for (size_t i = 0; i < m; ++i)
    synthetic.observations[i].observed =
        f.computed[i] + f.noise_sd * gaussian.Next() / synthetic.observations[i].root_weight;
}

}  // namespace

MonteCarloDraws RunMonteCarlo(ModelPrimitives& primitives, const LeastSquaresProblem& problem,
                              const std::vector<Point>& points, const std::vector<double>& fitted,
                              const MonteCarloOptions& options) {
  const FittedObservations at_fit = AtFit(primitives, problem);
  MonteCarloDraws out;
  out.draws = options.draws;
  out.adjustable = static_cast<int>(problem.map.size());
  out.noise_sd = at_fit.noise_sd;
  LeastSquaresProblem synthetic = problem;
  synthetic.start = fitted;
  TrustRegionOptions refit;
  refit.max_iterations = options.max_iterations;
  for (int d = 0; d < options.draws; ++d) {
    Synthesize(at_fit, d, options, synthetic);
    bool converged = false;
    std::vector<double> values(problem.map.size(), std::numeric_limits<double>::quiet_NaN());
    try {
      const TrustRegionResult r = FitTrustRegion(primitives, synthetic, points, refit);
      converged = r.converged;
      for (size_t i = 0; i < problem.map.size(); ++i) values[i] = r.values[problem.map.index[i]];
    } catch (const UserError&) {
      // A synthetic data set that cannot be fitted: the draw counts as failed.
    }
    out.values.insert(out.values.end(), values.begin(), values.end());
    out.converged.push_back(converged);
    if (options.on_draw) options.on_draw(d + 1);
  }
  return out;
}

}  // namespace qcli
