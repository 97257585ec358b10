// The model primitives (include/quellar_model.h) on the three 600-point benchmark data sets,
// beside the native long-double fit's time per pass over the points:
//
//   BM_PrimitivesPass/P?/threads:N   one pass of a fit engine: Quellar_SetParameters,
//                                    Quellar_SolvePoints and Quellar_OutputDerivatives, the
//                                    values alternating between the start and a point 0.1%
//                                    away (every solve warm-starts from the other's solution);
//   BM_PrimitivesSolve/..., BM_PrimitivesDerivatives/...   the two halves alone;
//   BM_PrimitivesFirstSolve/...      the first Quellar_SolvePoints after Calcul_initial, every
//                                    point from Calcul_initial's solution of it;
//   BM_NativePass/P?                 the native fit (native_fit.h) from the same start; the
//                                    counter pass_time is its time per pass (each pass solves
//                                    every point and forms its Jacobian).
//
//   quellar_bench --benchmark_filter='Primitives|NativePass' --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true
#include "module_host.h"
#include "native_fit.h"
#include "quellar_model.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace qbench;

const SetData& DataOf(Set set) { return SourceSet(QUELLAR_SOURCE_DIR, set); }

// The set's model loaded by Calcul_initial, and the two parameter vectors a pass alternates
// between.
struct Loaded {
  qtest::HostModel h;
  std::vector<double> start, moved;
  std::vector<double> derivatives;
  bool ok = false;
  std::string failure;

  explicit Loaded(Set set) {
    DescribeForModule(set, DataOf(set), h);
    const qtest::CallResult r = h.CalculInitial();
    ok = r.code == 0 && h.Status() == 0;
    failure = r.failure;
    for (const auto& p : h.parameters) {
      start.push_back(p.value);
      moved.push_back(p.value * 1.001);
    }
    derivatives.resize(h.points.size() * h.outputs.size() * h.parameters.size());
    ok = ok && Quellar_SolvePoints(1, nullptr) == 0;  // every point has a last solution
  }
  ~Loaded() { h.Fin(); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

enum Part { kPass, kSolve, kDerivatives };

void BM_Primitives(benchmark::State& state, Set set, Part part) {
  const int threads = static_cast<int>(state.range(0));
  Loaded m(set);
  if (!m.ok) {
    state.SkipWithError(m.failure.c_str());
    return;
  }
  bool flip = false;
  int32_t solved = 0;
  for (auto _ : state) {
    if (part != kDerivatives) {
      const std::vector<double>& v = flip ? m.moved : m.start;
      flip = !flip;
      Quellar_SetParameters(v.data(), static_cast<int32_t>(v.size()));
      if (Quellar_SolvePoints(threads, &solved) != 0) {
        state.SkipWithError(Quellar_LastFailure());
        break;
      }
    }
    if (part != kSolve && Quellar_OutputDerivatives(threads, m.derivatives.data()) != 0) {
      state.SkipWithError(Quellar_LastFailure());
      break;
    }
    benchmark::DoNotOptimize(m.derivatives.data());
  }
  if (part != kDerivatives) state.counters["solved"] = solved;
}

void BM_PrimitivesFirstSolve(benchmark::State& state, Set set) {
  const int threads = static_cast<int>(state.range(0));
  qtest::HostModel h;
  DescribeForModule(set, DataOf(set), h);
  int32_t solved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const qtest::CallResult r = h.CalculInitial();
    state.ResumeTiming();
    if (r.code != 0 || Quellar_SolvePoints(threads, &solved) != 0) {
      state.SkipWithError(Quellar_LastFailure());
      break;
    }
  }
  state.counters["solved"] = solved;
  h.Fin();
}

void BM_NativePass(benchmark::State& state, Set set) {
  const SetData& data = DataOf(set);
  NativeFitResult r;
  int evaluations = 0;
  for (auto _ : state) {
    r = FitNative(set, data);
    evaluations += r.evaluations;
    benchmark::DoNotOptimize(r.residual_sum);
  }
  if (!r.converged) state.SkipWithError(r.stop);
  state.counters["passes"] = r.evaluations;
  state.counters["pass_time"] = benchmark::Counter(evaluations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const char* NameOf(Set set) { return ShapeOf(set).name; }

int Register() {
  for (Set set : kSets) {
    const std::string name = NameOf(set);
    for (auto [part, what] : {std::pair{kPass, "Pass"}, {kSolve, "Solve"}, {kDerivatives, "Derivatives"}})
      benchmark::RegisterBenchmark(("BM_Primitives" + std::string(what) + "/" + name).c_str(), BM_Primitives, set, part)
          ->ArgName("threads")
          ->Arg(1)
          ->Arg(4)
          ->Arg(8)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_PrimitivesFirstSolve/" + name).c_str(), BM_PrimitivesFirstSolve, set)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(4)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_NativePass/" + name).c_str(), BM_NativePass, set)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace
