// quellar's trust-region fit (the default engine of `quellar fit`) on the three 600-point
// benchmark data sets (tests/data/bench), in process, through the program's own library:
//
//   BM_TrustRegionFit/P?   Calcul_initial (the formulas prepared, every point solved once by the
//                          module), the trust region on the model primitives from the model
//                          file's start to convergence, the final points, the statistics and the
//                          standard errors; the files are read and the point file is written
//                          before the clock starts, and no report is rendered.
//
// Counters: fit_iterations (Ceres's iterations, refused steps included), solves and
// derivative_passes (passes of the primitives over every point), the weighted residual sum, the
// first constant and its standard error, and whether the fit converged. scripts/bench-baselines.sh
// runs it beside the module's fit, the native fit and scipy, and prints their ratios.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/user_error.h"
#include "fit/problem.h"
#include "fit/trust_region.h"
#include "read/data.h"
#include "read/model_file.h"
#include "results/fit_result.h"
#include "results/statistics.h"
#include "run/module_run.h"
#include "run/primitives.h"

namespace {

using namespace qcli;

struct Set {
  ModelFile model;
  DataSet data;
};

Set ReadSet(const std::string& name) {
  Set s;
  s.model = ReadModelFile(std::string(QUELLAR_SOURCE_DIR) + "/tests/data/bench/" + name + "/model.toml",
                          Engine::kTrustRegion);
  s.data = ReadData(s.model, DataPath(s.model, ""), true);
  return s;
}

// One whole fit on the prepared run; the result as the report reads it.
FitResult WholeFit(const Set& s, ModuleRun& run, TrustRegionResult& engine) {
  FitResult fit;
  fit.engine = Engine::kTrustRegion;
  fit.model = &s.model;
  fit.data = &s.data;
  if (run.Initial() != 0) Fail("Calcul_initial refused the model");
  const LeastSquaresProblem lsq = MakeProblem(s.model, s.data.points);
  ModelPrimitives primitives(s.model, s.data.points.size(), 0);
  engine = FitTrustRegion(primitives, lsq, s.data.points, TrustRegionOptions{});
  fit.points = s.data.points;
  const std::vector<double> outputs = primitives.Outputs();
  const size_t width = s.model.outputs.size();
  for (size_t k = 0; k < fit.points.size(); ++k)
    for (size_t o = 0; o < width; ++o) fit.points[k].computed[o] = outputs[k * width + o];
  run.Release();
  fit.adjustable = static_cast<int>(lsq.map.size());
  fit.statistics = ComputeFitStatistics(fit.points, width, s.model.settings.weight_exponent, fit.adjustable);
  fit.parameters = CollectTrustRegionParameters(s.model, lsq.map, engine, fit);
  return fit;
}

void BM_TrustRegionFit(benchmark::State& state, const std::string& name) {
  const Set s = ReadSet(name);
  TrustRegionResult engine;
  FitResult fit;
  for (auto _ : state) {
    state.PauseTiming();
    ModuleRun run(s.model, s.data.points);  // the blocks and the point file
    state.ResumeTiming();
    try {
      fit = WholeFit(s, run, engine);
    } catch (const UserError& e) {
      state.SkipWithError(e.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(fit.parameters.data());
  }
  state.counters["fit_iterations"] = engine.iterations;
  state.counters["solves"] = engine.solves;
  state.counters["derivative_passes"] = engine.derivative_passes;
  state.counters["residual_sum"] = static_cast<double>(fit.statistics.weighted_ss);
  if (!fit.parameters.empty()) {
    state.counters["first_value"] = fit.parameters[0].value;
    state.counters["first_se"] = fit.parameters[0].se;
  }
  state.counters["converged"] = engine.converged;
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : {"P1_N600", "P2_N600", "P3_N600"})
    benchmark::RegisterBenchmark((std::string("BM_TrustRegionFit/") + name).c_str(), BM_TrustRegionFit,
                                 std::string(name))
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
