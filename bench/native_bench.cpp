// Baselines on the three 600-point benchmark data sets (tests/data/bench), in one run:
//
//   BM_ModuleWholeLife/P?  the module's whole life through the exported functions
//                          (Calcul_initial .. Fin, as `quellar fit` runs it), on the default
//                          thread count (the machine's processors; counter "threads");
//   BM_ModuleWholeLife1/P? the same on one thread;
//   BM_NativeFit/P?        the hand-written native long-double Levenberg-Marquardt fit of the
//                          same data from the same start (native_fit.h);
//   BM_NativeFormula/P?/.. the native long-double code of each formula the module compiles for
//                          the set's model (native_formulas.h), one benchmark per formula;
//   BM_CompiledFormula/P?/.. the module's compiled formula, same cells, same bits.
//
// Counters: fit_iterations (parameter changes or accepted steps), evaluations (passes over every
// point), newton_per_point (per point and pass), the residual sum and whether the fit converged.
//
//   quellar_bench --benchmark_filter='Module|Native|Compiled' --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true
#include "core/state.h"
#include "module_host.h"
#include "native_fit.h"
#include "compiled_formulas.h"
#include "native_formulas.h"
#include "symbolic/compil.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

using namespace qbench;

const SetData& DataOf(Set set) { return SourceSet(QUELLAR_SOURCE_DIR, set); }

// The whole life on the thread count of the name (QUELLAR's Quellar_SetThreads; 0: the default,
// the machine's processors).
void BM_ModuleWholeLife(benchmark::State& state, Set set, int threads) {
  Quellar_SetThreads(threads);
  qtest::HostModel h;
  DescribeForModule(set, DataOf(set), h);
  ModuleFit fit;
  for (auto _ : state) {
    state.PauseTiming();
    h.Build();  // the blocks and the point file that Fin deletes
    state.ResumeTiming();
    fit = RunModuleFit(h);
    if (fit.code != 0) {
      state.SkipWithError(fit.failure.c_str());
      break;
    }
  }
  state.counters["fit_iterations"] = fit.iterations;
  state.counters["converged"] = fit.converged;
  state.counters["threads"] = Quellar_SetThreads(-1);
  Quellar_SetThreads(0);
}

void BM_NativeFit(benchmark::State& state, Set set) {
  const SetData& data = DataOf(set);
  NativeFitResult r;
  for (auto _ : state) {
    r = FitNative(set, data);
    benchmark::DoNotOptimize(r.residual_sum);
  }
  if (!r.converged) state.SkipWithError(r.stop);
  state.counters["fit_iterations"] = r.iterations;
  state.counters["evaluations"] = r.evaluations;
  state.counters["newton_per_point"] =
      static_cast<double>(r.newton_steps) / (static_cast<double>(r.evaluations) * data.points);
  state.counters["residual_sum"] = static_cast<double>(r.residual_sum);
  state.counters["converged"] = r.converged;
}

// ---- the formulas ----------------------------------------------------------------------------

// The cells of a solved point in the middle of the set (point 300), at the start values.
Cells MidPointCells(Set set) {
  const SetShape& shape = ShapeOf(set);
  const SetData& data = DataOf(set);
  std::vector<Real> outputs, free;
  ComputeNative(set, data, shape.start, outputs, free);
  Cells c{};
  const int k = data.points / 2;
  for (size_t p = 0; p < shape.start.size(); ++p) c.A[p + 1] = shape.start[p];
  for (int s = 0; s < shape.species; ++s) {
    c.D[s + 1] = data.totals[static_cast<size_t>(k * shape.species + s)];
    c.F[s + 1] = free[static_cast<size_t>(k * shape.species + s)];
  }
  return c;
}

void BM_NativeFormula(benchmark::State& state, Set set, int i) {
  const NativeFormula& f = NativeFormulas(static_cast<int>(set))[static_cast<size_t>(i)];
  const Cells cells = MidPointCells(set);
  state.SetLabel(f.text);
  for (auto _ : state) {
    benchmark::ClobberMemory();
    Real v = f.value(cells);
    benchmark::DoNotOptimize(v);
  }
}

// The module holds one model: each run prepares the set's model (on its first three points,
// the formulas do not depend on them) and evaluates the compiled formula at the cells of
// BM_NativeFormula, which it must match bit for bit.
void BM_CompiledFormula(benchmark::State& state, Set set, int i) {
  const NativeFormula& f = NativeFormulas(static_cast<int>(set))[static_cast<size_t>(i)];
  const Cells cells = MidPointCells(set);
  qtest::HostModel h;
  DescribeForModule(set, DataOf(set), h);
  h.points.resize(3);
  qtest::CallResult r = h.CalculInitial();
  if (r.code != 0 || h.Status() != 0) {
    state.SkipWithError(r.failure.c_str());
    return;
  }
  for (int p = 1; p <= 30; ++p) quellar::VarA[p] = cells.A[p];
  for (int s = 1; s <= 12; ++s) {
    quellar::VarD[s] = cells.D[s];
    quellar::VarF[s] = cells.F[s];
  }
  const quellar::Compil* compiled = CompiledOf(f);
  const Real native = f.value(cells), value = quellar::EvaluateCompil(compiled);
  state.SetLabel(f.text);
  if (std::memcmp(&native, &value, 10) != 0) state.SkipWithError("differs from the native formula");
  for (auto _ : state) {
    benchmark::ClobberMemory();
    Real v = quellar::EvaluateCompil(compiled);
    benchmark::DoNotOptimize(v);
  }
  h.Fin();
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::Der: return "Der";
    case Role::FDer: return "FDer";
    case Role::Tot: return "Tot";
    case Role::SDer: return "SDer";
    case Role::Res: break;
  }
  return "Res";
}

// Benchmark names: BM_NativeFit/P1_N600, BM_NativeFormula/P1_N600/FDer1, .../SDer12, .../Res1.
const bool kRegistered = [] {
  for (Set set : kSets) {
    const std::string name = ShapeOf(set).name;
    benchmark::RegisterBenchmark(("BM_ModuleWholeLife/" + name).c_str(), BM_ModuleWholeLife, set, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ModuleWholeLife1/" + name).c_str(), BM_ModuleWholeLife, set, 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_NativeFit/" + name).c_str(), BM_NativeFit, set)->Unit(benchmark::kMillisecond);
  }
  for (Set set : kSets) {
    const auto formulas = NativeFormulas(static_cast<int>(set));
    for (int i = 0; i < static_cast<int>(formulas.size()); ++i) {
      const NativeFormula& f = formulas[static_cast<size_t>(i)];
      const std::string id = std::string(ShapeOf(set).name) + "/" + RoleName(f.role) + std::to_string(f.index) +
                             (f.role == Role::SDer ? std::to_string(f.by) : "");
      // a few million evaluations a repetition: a tenth of the default time is plenty
      benchmark::RegisterBenchmark(("BM_NativeFormula/" + id).c_str(), BM_NativeFormula, set, i)->MinTime(0.05);
      benchmark::RegisterBenchmark(("BM_CompiledFormula/" + id).c_str(), BM_CompiledFormula, set, i)->MinTime(0.05);
    }
  }
  return true;
}();

}  // namespace
