// SolveAllPoints on titrations of 600 points of the 1:1 and 1:2 binding models, with the
// light working copies of the solver and with the whole-record reference copies.
#include "../tests/numeric/model_fixture.h"

#include <benchmark/benchmark.h>

using namespace quellar;

namespace {

// The value passed as the benchmark's argument: it picks the model in BuildTitration and the label
// "1:1" or "1:2".
enum ModelKind { kOneToOne = 0, kOneToTwo = 1 };

// Any kind other than kOneToOne builds the 1:2 model. Each point holds 1e-3 of the first total and
// 6e-3 * (k - 1) / 599 of the second, so k = 1 gives 0 and k = 600 gives 6e-3.
void BuildTitration(fixture::Model& m, long kind) {
  if (kind == kOneToOne) {
    fixture::OneToOne(m);
    m.SetParameter(1, 1e4L);
  } else {
    fixture::OneToTwo(m);
    m.SetParameter(1, 1e4L);
    m.SetParameter(2, 1e3L);
  }
  Control.SolveTolerance = 1e-10L;
  for (long k = 1; k <= 600; ++k) {
    DataPoint& P = m.AddPoint('Y', {});
    P.Data[1] = 1e-3L;
    P.Data[2] = 6e-3L * static_cast<Real>(k - 1) / 599;
  }
}

// Pass is any parameterless function returning Bool16, so one fixture times both solver passes on
// identical points.
template <Bool16 (*Pass)()>
void BM_SolveAllPoints(benchmark::State& state) {
  FpScope fp;
  fixture::Model m;
  BuildTitration(m, state.range(0));
  for (auto _ : state) {
    Bool16 all = Pass();
    benchmark::DoNotOptimize(all);
  }
  state.SetLabel(state.range(0) == kOneToOne ? "1:1" : "1:2");
}

}  // namespace

// Seven repetitions, with only their aggregates reported.
BENCHMARK(BM_SolveAllPoints<SolveAllPoints>)
    ->Arg(kOneToOne)
    ->Arg(kOneToTwo)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SolveAllPoints<SolveAllPointsWholeCopies>)
    ->Arg(kOneToOne)
    ->Arg(kOneToTwo)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
