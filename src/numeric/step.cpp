// The damped parameter step: derivatives of the outputs by the adjustable parameters at
// every point (implicit differentiation through the point's equations), the normal
// equations of the weighted least-squares problem with their diagonal multiplied by
// 1 + Damping, and their solution.
#include "numeric/fit.h"

#include "core/state.h"
#include "core/status.h"
#include "numeric/linalg.h"
#include "numeric/solver.h"
#include "numeric/threads.h"
#include "platform/fpenv.h"
#include "symbolic/compil.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace quellar {

long SpreadAdditions = 30000;

namespace {

// Adjustable parameters in increasing number: rank a holds parameter number.
long AdjustableRanks(uint8_t* number) {
  const long np = BasicData.NAjustables;
  long count = 0;
  for (long p = 1; p <= np; ++p)
    if (ParameterList[p].Adjustable != 0) number[++count] = static_cast<uint8_t>(p);
  return count;
}

}  // namespace

void OutputSensitivities(const DataPoint& point, Matrix& D) {
  const long np = BasicData.NAjustables;
  const long no = BasicData.NSorties;
  uint8_t n = 0;
  Matrix J, K;
  SpeciesSensitivities(point, n, J, K);
  for (long p = 1; p <= np; ++p) {
    if (ParameterList[p].Adjustable == 0) continue;
    Vector r, d, x;
    ParameterSensitivities(static_cast<uint8_t>(p), point, r, d);
    int16_t status = 0;
    SolveLinear(n, J, r, status, x);
    AddStatus(status);
    if (Control.Status != 0) continue;  // column p is left as it was
    for (long o = 1; o <= no; ++o) {
      if (point.ReplicateCount[o] == 0) {
        D[o][p] = 0;
        continue;
      }
      Real s = 0;
      for (long j = 1; j <= n; ++j) s = s + K[o][j] * x[j];
      D[o][p] = s + d[o];
    }
  }
}

namespace {

// The contribution of one "Y" point to the normal equations, its sensitivities in D (kept
// from point to point: a column that a non-zero error word leaves is the previous point's).
void AddPoint(long k, Matrix& D, Matrix& N, Vector& g) {
  const long no = BasicData.NSorties;
  uint8_t number[kMaxParameters + 1];
  const DataPoint& point = Points[k];
  OutputSensitivities(point, D);
  // The constraints run by the sensitivities may have fixed a parameter: the ranks are
  // those of the parameters adjustable now.
  const long ranks = AdjustableRanks(number);
  for (long o = 1; o <= no; ++o) {
    if (Control.Status != 0) break;
    if (point.ReplicateCount[o] == 0) continue;
    const Real w = static_cast<Real>(point.ReplicateCount[o]) * point.Weight[o];
    const Real e = w * (point.Mean[o] - point.Computed[o]);
    const Vector& row = D[o];
    for (long a = 1; a <= ranks; ++a) {
      const Real dp = row[number[a]];
      g[a] = g[a] + e * dp;
      const Real wdp = w * dp;
      Vector& Na = N[a];
      for (long b = 1; b <= ranks; ++b) Na[b] = Na[b] + wdp * row[number[b]];
    }
  }
}

// ---- the sensitivities of the points in parallel --------------------------------------------
// The sensitivities of a point change the module only through the parameter table (the
// perturbations and their constraints, put back after each parameter) and the error word.
// When the constraints read nothing but the parameters, the perturbed values are the same at
// every point: they are found once (PlanPerturbation), and if finding them leaves the table,
// the error word and the fault flags as they were, every point's sensitivities are computed
// on the workers from those values, and the contributions added in point order on the host's
// thread. The first point whose computation faulted or met a singular system is computed
// again, with every point after it, in order on the host's thread.

// What the planning may change, to check and to put back.
struct ParameterState {
  Table<Real, 1, kMaxParameters> value;
  Table<Bool16, 1, kMaxParameters> adjustable;
  uint8_t ajpm;
  int16_t status;

  void Take() {
    const long na = BasicData.NAjustables;
    for (long p = 1; p <= na; ++p) {
      value[p] = ParameterList[p].Value;
      adjustable[p] = ParameterList[p].Adjustable;
    }
    ajpm = BasicData.AJPM;
    status = Control.Status;
  }
  bool Same() const {
    const long na = BasicData.NAjustables;
    for (long p = 1; p <= na; ++p)
      if (std::memcmp(&value[p], &ParameterList[p].Value, 10) != 0 || adjustable[p] != ParameterList[p].Adjustable)
        return false;
    return ajpm == BasicData.AJPM && status == Control.Status;
  }
  void Restore() const {
    const long na = BasicData.NAjustables;
    for (long p = 1; p <= na; ++p) {
      ParameterList[p].Value = value[p];
      ParameterList[p].Adjustable = adjustable[p];
      VarA[p] = value[p];
    }
    BasicData.AJPM = ajpm;
    Control.Status = status;
  }
};

bool ConstraintsReadOnlyParameters() {
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) {
    const Compil* f = ParameterList[p].Condition;
    if (f != nullptr && !ReadsOnlyParameters(f, Cells)) return false;
  }
  return true;
}

// The perturbations of every adjustable parameter; false (the module as it was) when
// finding them changed anything.
bool PlanPerturbations(ParameterPerturbation* plan) {
  ParameterState before;
  before.Take();
  bool same = false;
  try {
    const long na = BasicData.NAjustables;
    for (long p = 1; p <= na; ++p)
      if (ParameterList[p].Adjustable != 0) PlanPerturbation(static_cast<uint8_t>(p), plan[p]);
    same = !FaultPending() && before.Same();
  } catch (const Abort&) {
    same = false;
  }
  if (!same) {
    ClearFaults();
    before.Restore();
    return false;
  }
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) {
    ParameterPerturbation& q = plan[p];
    q.downMoved = q.upMoved = 0;
    if (ParameterList[p].Adjustable == 0) continue;
    for (long r = 1; r <= na; ++r) {
      const uint32_t bit = uint32_t{1} << (r - 1);
      if (std::memcmp(&q.down[r], &before.value[r], 10) != 0) q.downMoved |= bit;
      if (std::memcmp(&q.up[r], &before.value[r], 10) != 0) q.upMoved |= bit;
    }
  }
  return true;
}

struct PointRows {
  bool failed;
  Real* rows;  // NSorties rows of AJPM entries, by rank
};

struct ParallelSensitivities {
  const long* points;
  PointRows* results;
  const ParameterPerturbation* plan;
  const uint8_t* number;
  long ranks;
  const UnmovedValues* unmoved;  // the plan's reads and needs

  void Compute(long i) {
    PointRows& r = results[i];
    const DataPoint& point = Points[points[i]];
    const long no = BasicData.NSorties;
    r.failed = true;
    try {
      uint8_t n = 0;
      Matrix J, K;
      SpeciesSensitivities(point, n, J, K);
      UnmovedValues u = *unmoved;
      ComputeUnmovedValues(point, u);
      for (long a = 1; a <= ranks; ++a) {
        Vector dr, d, x;
        PerturbedSensitivities(plan[number[a]], point, dr, d, &u);
        int16_t status = 0;
        SolveLinear(n, J, dr, status, x);
        if (status != 0) return;
        for (long o = 1; o <= no; ++o) {
          Real& out = r.rows[(o - 1) * ranks + (a - 1)];
          if (point.ReplicateCount[o] == 0) {
            out = 0;
            continue;
          }
          Real s = 0;
          for (long j = 1; j <= n; ++j) s = s + K[o][j] * x[j];
          out = s + d[o];
        }
      }
      r.failed = FaultPending();
    } catch (...) {
      r.failed = true;
    }
  }
};

// The rows of the normal equations over the points whose sensitivities were computed: row a
// of N and entry a of g, each point's contribution added in point order.
struct RowsOfNormalEquations {
  const long* points;
  const PointRows* results;
  long applied;  // the points 0 .. applied - 1
  long ranks;
  Matrix& N;
  Vector& g;
  bool faulted[kMaxParameters];

  // Adds row a; true when that raised a fault flag.
  bool Add(long a) {
    const long no = BasicData.NSorties;
    Vector& Na = N[a];
    Real ga = g[a];
    for (long i = 0; i < applied; ++i) {
      const DataPoint& point = Points[points[i]];
      const Real* rows = results[i].rows;
      for (long o = 1; o <= no; ++o) {
        if (point.ReplicateCount[o] == 0) continue;
        const Real w = static_cast<Real>(point.ReplicateCount[o]) * point.Weight[o];
        const Real e = w * (point.Mean[o] - point.Computed[o]);
        const Real* row = rows + (o - 1) * ranks;  // row[b - 1]: the entry of rank b
        const Real dp = row[a - 1];
        ga = ga + e * dp;
        const Real wdp = w * dp;
        for (long b = 1; b <= ranks; ++b) Na[b] = Na[b] + wdp * row[b - 1];
      }
    }
    g[a] = ga;
    return FaultPending();
  }
};

// Adds the contributions of the "Y" points in parallel; returns the point from which the
// rest must be added in order (past NData when none is left), with D as the sequential
// sensitivities would have left it.
long AddPointsInParallel(Matrix& D, Matrix& N, Vector& g) {
  const long nd = BasicData.NData;
  const int threads = ThreadCount();
  if (threads < 1 || Control.Status != 0 || FaultPending() || !ConstraintsReadOnlyParameters() ||
      !WorkerContextsReady(threads))
    return 1;
  const std::unique_ptr<long[]> pointList(new long[static_cast<size_t>(nd > 0 ? nd : 1)]);
  long* const points = pointList.get();
  long count = 0;
  for (long k = 1; k <= nd; ++k)
    if (Points[k].Use == 'Y') points[count++] = k;
  if (count == 0) return 1;
  std::unique_ptr<ParameterPerturbation[]> plan(new ParameterPerturbation[kMaxParameters + 1]);
  if (!PlanPerturbations(plan.get())) return 1;
  uint8_t number[kMaxParameters + 1];
  const long ranks = AdjustableRanks(number);
  const long no = BasicData.NSorties;
  const size_t per = static_cast<size_t>(no * ranks > 0 ? no * ranks : 1);
  std::unique_ptr<Real[]> rows(new Real[per * static_cast<size_t>(count)]);
  const std::unique_ptr<PointRows[]> resultList(new PointRows[static_cast<size_t>(count)]);
  PointRows* const results = resultList.get();
  for (long i = 0; i < count; ++i) results[i] = PointRows{true, rows.get() + per * static_cast<size_t>(i)};
  std::unique_ptr<UnmovedValues> unmoved(new UnmovedValues);
  PlanUnmovedValues(plan.get(), number, ranks, *unmoved);
  ParallelSensitivities job{points, results, plan.get(), number, ranks, unmoved.get()};
  auto body = [&job](long i) { job.Compute(i); };
  ForEachPoint(count, threads, body);

  // The contributions of the points before the first that failed. Every entry of N and g
  // adds them in point order whichever thread adds them: where they are many, the rows are
  // spread over the threads, and a row whose additions raised a fault flag has all rows
  // added again here, in order, where the flags stay raised as in the sequential pass.
  long applied = 0;
  while (applied < count && !results[applied].failed) ++applied;
  if (applied > 0) {
    RowsOfNormalEquations sums{points, results, applied, ranks, N, g, {}};
    bool inOrder = true;  // the rows to be added here
    if (threads > 1 && applied * no * ranks * ranks >= SpreadAdditions) {
      auto add = [&sums](long a) { sums.faulted[a] = sums.Add(a + 1); };
      ForEachPoint(ranks, threads, add);
      inOrder = false;
      for (long a = 0; a < ranks; ++a) inOrder = inOrder || sums.faulted[a];
    }
    if (inOrder) {
      for (long a = 1; a <= ranks; ++a) {
        g[a] = 0;
        for (long b = 1; b <= ranks; ++b) N[a][b] = 0;
      }
      for (long a = 1; a <= ranks; ++a) sums.Add(a);
    }
    const PointRows& r = results[applied - 1];
    for (long o = 1; o <= no; ++o)
      for (long a = 1; a <= ranks; ++a) D[o][number[a]] = r.rows[(o - 1) * ranks + (a - 1)];
  }
  if (applied < count) return points[applied];
  // The host's cells as the last point's sensitivities leave them.
  const DataPoint& last = Points[points[count - 1]];
  LoadValues(last.Free, last);
  return nd + 1;
}

}  // namespace

void NormalEquations(Matrix& N, Vector& g) {
  const long nd = BasicData.NData;
  const long order = BasicData.AJPM;
  for (long a = 1; a <= order; ++a) {
    g[a] = 0;
    for (long b = 1; b <= order; ++b) N[a][b] = 0;
  }
  Matrix D;
  for (long k = AddPointsInParallel(D, N, g); k <= nd; ++k) {
    if (Control.Status != 0) break;
    if (Points[k].Use != 'Y') continue;
    AddPoint(k, D, N, g);
  }
  if (Control.Status == 0) {
    const Real factor = 1 + Control.Damping;
    const long final_order = BasicData.AJPM;
    for (long a = 1; a <= final_order; ++a) N[a][a] = factor * N[a][a];
  }
}

void ParameterStep(Matrix& N, Vector& g, Vector& step) {
  NormalEquations(N, g);
  if (Control.Status != 0) return;
  Vector x;
  int16_t status = 0;
  SolveLinear(BasicData.AJPM, N, g, status, x);
  AddStatus(status);
  if (Control.Status != 0) return;
  uint8_t number[kMaxParameters + 1];
  const long ranks = AdjustableRanks(number);
  for (long a = 1; a <= ranks; ++a) step[number[a]] = x[a];
}

// The new value of a parameter of value V after a step delta: the step is limited to
// half of V. Adds the squared relative change to `sum`; a parameter whose value was 0
// adds nothing (its relative change has no meaning).
Real LimitedStep(Real V, Real delta, Real& sum) {
  const Real size = std::fabs(delta);
  Real value;
  if (Le(size, 0.5L * V) || Le(size, kTiny))
    value = V + delta;
  else
    value = V + (0.5L * delta / size) * V;
  if (V != 0) {
    const Real change = 1 - value / V;
    sum = sum + change * change;
  }
  return value;
}

}  // namespace quellar
