// quellar's Monte Carlo refits (fit --monte-carlo) on the 600-point 1:1 data set
// (tests/data/bench/P1_N600), in process, through the program's library:
//
//   BM_MonteCarlo/threads:T   the fit to the data (before the clock starts), then 1000 synthetic
//                             data sets (computed values plus Gaussian noise of the residual SD),
//                             each refitted by the trust region from the fitted values, one after
//                             another, the primitives spreading the points of every solve and
//                             derivative pass over T threads (as fit --threads T runs them).
//
// Counters: draws, usable draws, and the draws' SD of K over its SE. Wall time (the children's
// CPU is not the benchmark's).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/user_error.h"
#include "fit/monte_carlo.h"
#include "fit/problem.h"
#include "fit/trust_region.h"
#include "read/data.h"
#include "read/model_file.h"
#include "results/fit_result.h"
#include "results/monte_carlo.h"
#include "results/statistics.h"
#include "run/module_run.h"
#include "run/primitives.h"

namespace {

using namespace qcli;

constexpr int kDraws = 1000;

void BM_MonteCarlo(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::string dir = std::string(QUELLAR_SOURCE_DIR) + "/tests/data/bench/P1_N600";
  const ModelFile model = ReadModelFile(dir + "/model.toml", Engine::kTrustRegion);
  const DataSet data = ReadData(model, DataPath(model, ""), true);
  const LeastSquaresProblem lsq = MakeProblem(model, data.points);
  MonteCarloSummary summary;
  double se = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ModuleRun run(model, data.points);
    if (run.Initial() != 0) {
      state.SkipWithError("Calcul_initial refused the model");
      break;
    }
    ModelPrimitives primitives(model, data.points.size(), threads);
    const TrustRegionResult fit = FitTrustRegion(primitives, lsq, data.points, TrustRegionOptions{});
    se = fit.covariance.empty() ? 0 : fit.covariance[0];
    MonteCarloOptions options;
    options.draws = kDraws;
    options.seed = 1;
    state.ResumeTiming();
    const MonteCarloDraws draws = RunMonteCarlo(primitives, lsq, data.points, fit.values, options);
    state.PauseTiming();
    summary = SummariseMonteCarlo(draws, lsq.map.index, 1, false);
    se = std::sqrt(se) * draws.noise_sd;  // sqrt(s^2 [(J^T W J)^-1]_KK)
    run.Release();
    state.ResumeTiming();
  }
  state.counters["draws"] = kDraws;
  state.counters["usable"] = summary.usable;
  if (!summary.parameters.empty() && se > 0) state.counters["sd_K_over_se"] = summary.parameters[0].sd / se;
}

}  // namespace

BENCHMARK(BM_MonteCarlo)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
