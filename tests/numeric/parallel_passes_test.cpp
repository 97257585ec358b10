// The passes over all points on several threads give, bit for bit, what the points solved one
// after the other give: the point records, the error word, the first fault in point order
// (with the records before it written and those after it untouched) and the value cells that
// the pass leaves.
#include "numeric/model_fixture.h"
#include "numeric/solver.h"
#include "numeric/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quellar;
using fixture::Model;

namespace {

// What a pass leaves that anything after it may read.
struct PassOutcome {
  Bool16 result = 0;
  std::string failure;  // "" when the pass completed; else the message and the point
  int16_t status = 0;
  std::unique_ptr<Table<DataPoint, 1, kMaxPoints>> points;
  ValueCells cells{};
};

template <class Pass>
PassOutcome RunPass(Pass pass, const Table<DataPoint, 1, kMaxPoints>& start, int16_t status) {
  Points = start;
  Control.Status = status;
  ClearFaults();
  PassOutcome o;
  try {
    o.result = pass();
  } catch (const Abort& a) {
    o.failure = a.message + " at point " + std::to_string(a.point);
  }
  o.status = Control.Status;
  o.points = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
  o.cells = Cells;
  return o;
}

void ExpectSame(const PassOutcome& a, const PassOutcome& b) {
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.failure, b.failure);
  EXPECT_EQ(a.status, b.status);
  for (long k = 1; k <= BasicData.NData; ++k)
    ASSERT_EQ(std::memcmp(&(*a.points)[k], &(*b.points)[k], sizeof(DataPoint)), 0) << "point " << k;
  EXPECT_EQ(std::memcmp(&a.cells, &b.cells, sizeof(ValueCells)), 0) << "value cells";
}

struct ThreadSettingScope {
  ~ThreadSettingScope() { SetThreadSetting(0); }
};

// The passes after a parameter change: the solves, then every point's outputs; and the same
// one point after the other on the calling thread.
Bool16 ParameterChangePasses() {
  PointsAfterParameterChange points;
  const Bool16 solved = points.Solve();
  points.Outputs();
  return solved;
}
Bool16 ParameterChangePassesInOrder() {
  const Bool16 solved = SolveAllPointsInOrder();
  for (long k = 1; k <= BasicData.NData; ++k)
    for (long o = 1; o <= BasicData.NSorties; ++o) Points[k].Computed[o] = EvaluateOutput(Points[k], o);
  return solved;
}

// One species whose residual F1 - D3 the sweeps bring near its root or not (a root of 1
// leaves them at 2 and the Newton stage runs); its second derivative -D1 makes the Newton
// matrix singular at points with D1 = 1, which then set the error word; a total of 8 + D2^17
// overflows at points with D2 = 1e300, an output F1*D4^3 at points with D4 = 1e3000. Every
// point order of these kinds, on 1 to 8 threads, through the solves, the passes of a
// parameter change and those of ComputeAllPoints.
TEST(ParallelPasses, NewtonStagesErrorWordAndFaultsInPointOrder) {
  FpScope fp;
  ThreadSettingScope restore;
  Model m;
  std::string power = "+#8#+Db";
  for (int i = 1; i < 17; ++i) power += "*Db";
  m.SetSpecies(1, "+Fa-Dc", "", power);
  m.SetSecond(1, 1, "-Da");
  m.SetOutput(1, "+Fa*Dd*Dd*Dd");
  m.SetOutput(2, "+Fa*Pa");
  Control.SolveTolerance = 1e-9L;
  std::mt19937 random(15);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    BasicData.NData = 0;
    const long count = 40 + trial * 7;
    for (long k = 1; k <= count; ++k) {
      const unsigned r = static_cast<unsigned>(random() % 100);
      const Real singular = r < 6 ? 1 : 0;
      const Real fault = (trial % 3 == 2 && r >= 98) ? 1e300L : 0;
      const Real root = r % 2 == 0 ? 1 : 0.3L + static_cast<Real>(r) / 40;
      const Real outputFault = (trial % 3 == 1 && r >= 97) ? 1e3000L : 0;
      m.AddPoint(r % 5 == 0 ? 'N' : r % 17 == 0 ? '3' : r % 23 == 0 ? 'X' : 'Y', {singular, fault, root, outputFault});
      Points[BasicData.NData].Conditions[1] = static_cast<Real>(r);
    }
    const auto start = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
    const int16_t status = trial % 4 == 3 ? 5 : 0;
    const PassOutcome reference = RunPass([] { return SolveAllPointsInOrder(); }, *start, status);
    if (trial == 0) {
      EXPECT_NE(reference.status, 0) << "some point set the error word";
    }
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      SetThreadSetting(threads);
      ExpectSame(reference, RunPass([] { return SolveAllPoints(); }, *start, status));
      ExpectSame(RunPass(ParameterChangePassesInOrder, *start, status), RunPass(ParameterChangePasses, *start, status));
      const PassOutcome parallel = RunPass(ComputeAllPoints, *start, status);
      SetThreadSetting(1);
      ExpectSame(RunPass(ComputeAllPoints, *start, status), parallel);
      SetThreadSetting(threads);
    }
  }
}

// A formula changed after a parallel pass is the one the next pass evaluates on every thread.
TEST(ParallelPasses, FormulasChangedBetweenPassesAreTheOnesEvaluated) {
  FpScope fp;
  ThreadSettingScope restore;
  Model m;
  m.SetSpecies(1, "+Fa-#0.5#", "", "+#8#");
  for (long k = 1; k <= 20; ++k) m.AddPoint('Y', {});
  SetThreadSetting(4);
  SolveAllPoints();
  m.SetSpecies(1, "+Fa-#3#", "", "+#8#");
  const auto start = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
  const PassOutcome parallel = RunPass([] { return SolveAllPoints(); }, *start, 0);
  const PassOutcome reference = RunPass([] { return SolveAllPointsInOrder(); }, *start, 0);
  ExpectSame(reference, parallel);
  EXPECT_NEAR(static_cast<double>((*parallel.points)[20].Free[1]), 3, 1e-6);
}

// The loop runs every item once, on any thread count and item count, also when the pool has
// more workers than a loop takes part (8 threads, then fewer); a loop longer than its claim
// word counts is the range error.
TEST(ParallelPasses, LoopRunsEveryItemOnce) {
  FpScope fp;
  Model m;
  m.SetSpecies(1, "+Fa-#0.5#", "", "+#8#");
  for (int threads : {8, 2, 5, 1, 3, 8}) {
    ASSERT_TRUE(WorkerContextsReady(threads));
    for (long count : {1L, 2L, 7L, 600L, 65535L}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " items");
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      auto body = [&runs](long i) { runs[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed); };
      ForEachPoint(count, threads, body);
      long wrong = 0;
      for (const std::atomic<int>& r : runs) wrong += r.load() != 1;
      EXPECT_EQ(wrong, 0);
    }
  }
  auto nothing = [](long) {};
  try {
    ForEachPoint(65536, 2, nothing);
    ADD_FAILURE() << "65536 items ran";
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kRangeError);
  }
}

}  // namespace
