// The floor of the point solver's own algorithm: the module's solve of a point (the halving
// pre-step, then relaxation sweeps of one-dimensional searches: halvings, steps toward the
// bound, secant steps) written natively, with the native long-double residual formulas
// inlined into the searches and every value free to stay in a register. It solves the 600
// points of a benchmark set once at the model file's constants, warm-started from their
// solution at constants 1% lower, as a pass of the module's fit does.
//
// Its time per residual evaluation, set against the same run's native time of the residual
// formulas alone (BM_NativeFormula in native_bench.cpp), is what no implementation of this
// algorithm can go below: the searches' own arithmetic (a secant step's subtraction,
// multiplication and 80-bit division, the comparisons that end a search) lies on the same
// chain of dependent operations as the formula, one step after another. The module's floor of
// "the counted evaluations at the native time of each formula" leaves that arithmetic out.
//
// The counter: the evaluations of the residual formulas in a pass. scripts/bench-baselines.sh
// divides the pass's time by them and sets that against the native time of the formulas.
#include "native_fit.h"
#include "native_formulas.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using qbench::Cells;
using qbench::Real;

constexpr Real kTiny = 1e-200L;
constexpr Real kHalf = 0.5L;
constexpr Real kNear = 1e-12L;
constexpr Real kWeightBound = 0.9L;
constexpr Real kWeightFree = 0.1L;
constexpr int kMaxSweeps = 101;
constexpr int kMaxSecantSteps = 200;
constexpr Real kSolveTolerance = 1e-12L;

// The residual of species s (F times the derivative of the model text by F).
struct OneToOne {
  static constexpr int kSpecies = 2;
  static constexpr qbench::Set kSet = qbench::Set::OneToOne;
  static Real Residual(int s, const Cells& c) {
    return s == 1 ? qbench::one_to_one::FDer1(c) : qbench::one_to_one::FDer2(c);
  }
};
struct OneToTwo {
  static constexpr int kSpecies = 2;
  static constexpr qbench::Set kSet = qbench::Set::OneToTwo;
  static Real Residual(int s, const Cells& c) {
    return s == 1 ? qbench::one_to_two::FDer1(c) : qbench::one_to_two::FDer2(c);
  }
};

struct Competition {
  static constexpr int kSpecies = 4;
  static constexpr qbench::Set kSet = qbench::Set::Competition;
  static Real Residual(int s, const Cells& c) {
    using namespace qbench::competition;
    switch (s) {
      case 1: return FDer<1, 1, 2, 2, 3>(c);
      case 2: return FDer<2, 1, 1, 3, 4>(c);
      case 3: return FDer<3, 2, 1, 4, 4>(c);
      default: return FDer<4, 3, 2, 4, 3>(c);
    }
  }
};

constexpr int kMostSpecies = 4;

struct Point {
  Real total[kMostSpecies + 1];  // D1..: the totals and the bounds of the free values
  Real free[kMostSpecies + 1];
};

template <class M>
class NativeSolver {
 public:
  long evaluations = 0;

  explicit NativeSolver(const std::vector<Real>& constants) {
    for (size_t i = 0; i < constants.size(); ++i) cells_.A[i + 1] = constants[i];
  }

  // The module's solve of one point: true when the sweeps reach the tolerance.
  bool Solve(Point& p) {
    constexpr int n = M::kSpecies;
    for (int s = 1; s <= n; ++s) cells_.D[s] = p.total[s];
    Real w[n + 1];
    while (Residuals(p.free, w) && AnyPresent(p)) {
      for (int s = 1; s <= n; ++s) p.free[s] = kHalf * p.free[s];
    }
    const Real limit = n * kSolveTolerance;
    for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
      Sweep(p);
      Residuals(p.free, w);
      Real sum = 0;
      for (int s = 1; s <= n; ++s) {
        if (p.free[s] <= kTiny || !(p.free[s] < p.total[s])) continue;
        const Real q = w[s] / p.total[s];
        sum = sum + q * q;
      }
      if (std::sqrt(sum) < limit) return true;
    }
    return false;
  }

 private:
  Real Evaluate(int s, const Real* free) {
    ++evaluations;
    for (int i = 1; i <= M::kSpecies; ++i) cells_.F[i] = free[i];
    return M::Residual(s, cells_);
  }
  // True while halving can still change which species are present.
  static bool AnyPresent(const Point& p) {
    for (int s = 1; s <= M::kSpecies; ++s)
      if (p.free[s] > kTiny) return true;
    return false;
  }
  // The residuals of the present species; true when none is negative.
  bool Residuals(const Real* free, Real* w) {
    bool nonNegative = true;
    for (int s = 1; s <= M::kSpecies; ++s) {
      if (free[s] <= kTiny) continue;
      w[s] = Evaluate(s, free);
      nonNegative = nonNegative && w[s] >= 0;
    }
    return nonNegative;
  }

  // One sweep: for each species a search for the root of its residual below its bound, the
  // others held at the values the search's copies hold.
  void Sweep(Point& p) {
    constexpr int n = M::kSpecies;
    Real C[n + 1], S[n + 1], R[n + 1];
    for (int s = 1; s <= n; ++s) C[s] = S[s] = R[s] = p.free[s];
    for (int s = 1; s <= n; ++s) {
      const Real fm = p.total[s];
      if (fm <= kTiny) {  // an absent species
        R[s] = 0;
        continue;
      }
      C[s] = fm;
      Real rC = Evaluate(s, C);
      if (!(rC > 0)) {
        R[s] = fm;
        continue;
      }
      while (!(rC <= 0) && !(C[s] <= kTiny)) {
        C[s] = kHalf * C[s];
        rC = Evaluate(s, C);
      }
      if (C[s] <= kTiny) {
        C[s] = 0;
        continue;
      }
      if (!(C[s] >= kHalf * fm)) {
        C[s] = 2 * C[s];
      } else {
        while (!(rC >= 0) && !(std::fabs(fm - C[s]) <= kNear * fm)) {
          C[s] = kWeightBound * fm + kWeightFree * C[s];
          rC = Evaluate(s, C);
        }
      }
      if (!(fm - C[s] > kNear * fm)) {
        R[s] = fm;
        continue;
      }
      S[s] = !(C[s] >= kHalf * fm) ? 2 * C[s] : kHalf * fm + kHalf * C[s];
      Real rS = Evaluate(s, S);
      for (int step = 0; step < kMaxSecantSteps; ++step) {
        if (std::fabs(S[s] - C[s]) <= kNear * C[s]) break;
        if (rC == rS) {
          R[s] = C[s];
          break;
        }
        R[s] = S[s] - rS * (C[s] - S[s]) / (rC - rS);
        const Real rR = Evaluate(s, R);
        std::copy_n(C, n + 1, S);
        rS = rC;
        std::copy_n(R, n + 1, C);
        rC = rR;
      }
    }
    for (int s = 1; s <= n; ++s) {
      const Real r = R[s];
      if (r <= kTiny)
        p.free[s] = 0;
      else if (p.total[s] <= r)
        p.free[s] = p.total[s];
      else
        p.free[s] = kWeightBound * r + kWeightFree * p.free[s];
    }
  }

  Cells cells_{};
};

template <class M>
std::vector<Point> PointsOf(const qbench::SetData& data) {
  std::vector<Point> points(static_cast<size_t>(data.points));
  for (size_t k = 0; k < points.size(); ++k)
    for (int s = 1; s <= M::kSpecies; ++s) {
      points[k].total[s] = data.totals[k * static_cast<size_t>(M::kSpecies) + static_cast<size_t>(s - 1)];
      points[k].free[s] = points[k].total[s];
    }
  return points;
}

template <class M>
void BM_NativeSolvePass(benchmark::State& state) {
  const qbench::SetData& data = qbench::SourceSet(QUELLAR_SOURCE_DIR, M::kSet);
  const std::vector<Real> constants = qbench::ShapeOf(M::kSet).start;
  std::vector<Real> lower = constants;
  lower[0] = 0.99L * lower[0];

  // The warm start: every point solved at constants 1% lower.
  std::vector<Point> start = PointsOf<M>(data);
  NativeSolver<M> warm(lower);
  for (Point& p : start) warm.Solve(p);

  std::vector<Point> points;
  long evaluations = 0;  // of a pass: every pass does the same
  for (auto _ : state) {
    state.PauseTiming();
    points = start;
    NativeSolver<M> solver(constants);
    state.ResumeTiming();
    long solved = 0;
    for (Point& p : points) solved += solver.Solve(p);
    benchmark::DoNotOptimize(solved);
    if (solved != static_cast<long>(points.size())) {
      state.SkipWithError("a point was not solved within the sweeps");
      return;
    }
    evaluations = solver.evaluations;
  }
  state.counters["evaluations"] = static_cast<double>(evaluations);
}

BENCHMARK(BM_NativeSolvePass<OneToOne>)->Name("BM_NativeSolvePass/P1_N600")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeSolvePass<OneToTwo>)->Name("BM_NativeSolvePass/P2_N600")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeSolvePass<Competition>)->Name("BM_NativeSolvePass/P3_N600")->Unit(benchmark::kMicrosecond);

}  // namespace
