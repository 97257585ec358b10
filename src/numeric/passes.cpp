// Parameter constraints and the passes over all data points: the ordinary points are
// solved, the species-datum points have the datum of one species searched by bisection so
// that output 1 meets the point's observed mean.
#include "numeric/solver.h"

#include "numeric/threads.h"
#include "platform/decimal_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace quellar {

// The outputs of a point that a parallel solve computed, to be applied in the outputs pass.
struct KeptOutputs {
  Table<Real, 1, kMaxOutputs> value;
  bool ready;
};

namespace {

constexpr long kMaxBisection = 100;
// 2 to the power kMaxBisection: the most by which the bisection can narrow its bracket.
constexpr Real kBisectionReach = 0x1p100L;

bool IsOrdinary(uint8_t use) { return use == 'Y' || use == 'N'; }

// The bisection works its two ends on copies of the point. A solve reads and writes only
// these fields of a point, so the ends are copied into two scratch records (the bisection
// ends of the evaluation context, core/state.h) field by field instead of as whole records.
// A parallel solve copies a point into its scratch record the same way.
void CopySolveFields(const DataPoint& from, DataPoint& to) {
  to.Use = from.Use;
  to.Data = from.Data;
  to.FreeMax = from.FreeMax;
  to.TotalValue = from.TotalValue;
  to.Free = from.Free;
  to.ActiveCount = from.ActiveCount;
  to.WorkVector = from.WorkVector;
  to.Conditions = from.Conditions;
}

// The solve of ordinary point P from its data, in the running evaluation context.
template <Bool16 (*SolveOne)(DataPoint&)>
void SolveOrdinaryPoint(DataPoint& P) {
  const long n = BasicData.NEspeces;
  P.Free = P.Data;
  EvaluateBounds(P);  // the bounds see the data in place of the free variables
  for (long s = 1; s <= n; ++s) P.Free[s] = P.FreeMax[s];
  EvaluateTotals(P);
  P.Solved = SolveOne(P);
}

template <Bool16 (*SolveOne)(DataPoint&)>
Bool16 SolveOrdinaryPointsInOrder(long first) {
  bool result = true;
  const long nd = BasicData.NData;
  for (long k = first; k <= nd; ++k) {
    DataPoint& P = Points[k];
    if (!IsOrdinary(P.Use)) continue;
    WithContext(PointContext(k), [&] { SolveOrdinaryPoint<SolveOne>(P); });
    result = result && P.Solved != 0;
  }
  return ToBool16(result);
}

// The bisection halves its bracket from the upper end at most kMaxBisection times, and stops
// when the bracket is narrower than the datum times the relative tolerance. An upper end so
// far above the smallest total of the species that a datum of that size could not be found
// in those halvings is out of range: such an end (a total of 1e300 in one row) leaves every
// search of the species to run its hundred steps through solves of absurd data, for
// minutes, only to fail.
// `upper` is the total at point `at` (0: the point's own bound), `smallest` the total at
// point `smallest_at`.
// A total as printf "%.6Lg" writes it: six significant digits, trailing zeros dropped.
std::string Shown(Real v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string e = ScientificText(v, 5);
  const size_t mark = e.find('e');
  const int exponent = std::atoi(e.c_str() + mark + 1);
  std::string digits = exponent >= -4 && exponent < 6 ? FixedText(v, 5 - exponent) : e.substr(0, mark);
  if (digits.find('.') != std::string::npos) {
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.back() == '.') digits.pop_back();
  }
  return exponent >= -4 && exponent < 6 ? digits : digits + e.substr(mark);
}

void CheckSearchReach(long h, Real upper, long at, Real smallest, long smallest_at) {
  if (smallest == 0 || !Gt(upper, smallest * kBisectionReach * Control.RelativeTolerance)) return;
  const std::string start = at != 0 ? "the total at point " + std::to_string(at) : "the bound of this point";
  RaiseRange("the search for the datum of species " + std::to_string(h) + " would start at " + Shown(upper) + " (" +
             start + "), beyond the reach of " + std::to_string(kMaxBisection) +
             " halvings from the smallest total of the species, " + Shown(smallest) + " at point " +
             std::to_string(smallest_at));
}

// ---- the ordinary points solved in parallel -------------------------------------------
// Each point is solved on a worker, into a scratch copy, with the fault checks deferred to
// the end of its solve and the error word of the pass's start (or of the last change, see
// below); the results are then applied in point order on the host's thread:
//  - a solve that read the error word (its Newton stage ran) from a value that is no longer
//    the running one is solved again, with the points after it that read it too, from the
//    running value;
//  - a solve that faulted or failed is done again in place, on the host's thread, with every
//    check: it raises the failure as the sequential pass would, with the points before it
//    applied and those after it untouched;
//  - otherwise the point takes the fields that its solve wrote, and the running error word
//    the value the solve left.
// The value cells of the host's thread end as the last ordinary point's solve leaves them.
// For a parameter change (PointsAfterParameterChange), each solve then computes the point's
// outputs too, which are kept for the outputs pass that follows the solves (those of a point
// solved again on the host's thread are computed there).

// What the solve of an ordinary point writes into its record, and how it went.
struct SolveResult {
  Table<Real, 1, kMaxSpecies> FreeMax;
  Table<Real, 1, kMaxSpecies> TotalValue;
  Table<Real, 1, kMaxSpecies> Free;
  Table<Real, 1, kMaxSpecies> WorkVector;  // entries 1..NEspeces
  int16_t ActiveCount;
  Bool16 Solved;
  int16_t base;    // the error word the solve started from
  int16_t status;  // and the one it left
  bool readStatus;
  bool failed;
  bool pending;  // to be solved in the next round
  Table<Real, 1, kMaxOutputs> outputs;  // when asked for: the outputs after the solve
  bool outputsReady;                    // computed without a fault
};

void Apply(const SolveResult& r, DataPoint& P) {
  const long n = BasicData.NEspeces;
  P.FreeMax = r.FreeMax;
  P.TotalValue = r.TotalValue;
  P.Free = r.Free;
  std::copy_n(&r.WorkVector[1], n, &P.WorkVector[1]);
  P.ActiveCount = r.ActiveCount;
  P.Solved = r.Solved;
}

struct ParallelSolve {
  const long* points;  // the ordinary points, in order
  SolveResult* results;
  int16_t base;
  KeptOutputs* kept;  // by point number; null: no outputs asked for

  void Solve(long i) {
    SolveResult& r = results[i];
    if (!r.pending) return;
    r.pending = false;
    EvalContext& c = Eval();
    DataPoint& W = *c.upperEnd;
    CopySolveFields(Points[points[i]], W);
    *c.status = base;
    c.deferChecks = true;
    r.base = base;
    try {
      SolveOrdinaryPoint<SolvePoint>(W);
      r.failed = FaultPending();
    } catch (...) {
      r.failed = true;
    }
    c.deferChecks = false;
    r.readStatus = c.statusRead;
    r.status = *c.status;
    if (r.failed) return;
    const long n = BasicData.NEspeces;
    r.FreeMax = W.FreeMax;
    r.TotalValue = W.TotalValue;
    r.Free = W.Free;
    std::copy_n(&W.WorkVector[1], n, &r.WorkVector[1]);
    r.ActiveCount = W.ActiveCount;
    r.Solved = W.Solved;
    r.outputsReady = false;
    if (kept == nullptr) return;
    c.deferChecks = true;
    try {
      const long no = BasicData.NSorties;
      for (long o = 1; o <= no; ++o) r.outputs[o] = EvaluateOutput(W, o);
      r.outputsReady = !FaultPending();
    } catch (...) {
    }
    c.deferChecks = false;
  }
};

// Applies the results from `from` on in point order; returns where a new round must start
// (count when every point is applied).
long ApplyInOrder(ParallelSolve& job, long from, long count, bool& result) {
  for (long i = from; i < count; ++i) {
    SolveResult& r = job.results[i];
    const long k = job.points[i];
    if (r.readStatus && r.base != Control.Status) {
      for (long j = i; j < count; ++j) job.results[j].pending = job.results[j].readStatus;
      return i;
    }
    DataPoint& P = Points[k];
    if (r.failed) {
      WithContext(PointContext(k), [&] { SolveOrdinaryPoint<SolvePoint>(P); });
    } else {
      Apply(r, P);
      if (r.readStatus) Control.Status = r.status;
    }
    if (job.kept != nullptr) {
      job.kept[k].ready = !r.failed && r.outputsReady;
      if (job.kept[k].ready) job.kept[k].value = r.outputs;
    }
    result = result && P.Solved != 0;
  }
  return count;
}

// False when the pass must run in order on the host's thread: one thread, a fault flag
// already set (the first point's first check raises it), or formulas that do not relocate.
// With `kept`, the outputs of every ordinary point applied from a parallel solve go there.
bool SolveInParallel(bool& result, KeptOutputs* kept = nullptr) {
  const int threads = ThreadCount();
  if (threads < 1 || FaultPending() || !WorkerContextsReady(threads)) return false;
  const long nd = BasicData.NData;
  const std::unique_ptr<long[]> pointList(new long[static_cast<size_t>(nd > 0 ? nd : 1)]);
  long* const points = pointList.get();
  long count = 0;
  for (long k = 1; k <= nd; ++k)
    if (IsOrdinary(Points[k].Use)) points[count++] = k;
  if (count == 0) return false;
  const std::unique_ptr<SolveResult[]> resultList(new SolveResult[static_cast<size_t>(count)]);
  SolveResult* const results = resultList.get();
  for (long i = 0; i < count; ++i) results[i].pending = true;
  ParallelSolve job{points, results, 0, kept};
  bool all = true;
  for (long from = 0; from < count;) {
    job.base = Control.Status;
    auto body = [&job](long i) { job.Solve(i); };
    ForEachPoint(count, threads, body);
    from = ApplyInOrder(job, from, count, all);
  }
  // The host's cells as the last solve leaves them.
  const DataPoint& last = Points[points[count - 1]];
  LoadValues(last.Free, last);
  result = all;
  return true;
}

// ---- the totals, bounds and outputs of the points in parallel --------------------------
// After the solves of ComputeAllPoints, every point's totals and bounds, and an ordinary
// point's outputs, depend on nothing but the point and the parameters: each point's are
// computed on a worker, from a scratch copy, with the checks deferred, and applied in point
// order: the totals and bounds of the points up to the first that faulted or failed (from
// there on they are computed again on the host's thread, which raises the failure where the
// sequential pass would), then the outputs, point by point among the searches of the
// species-datum points (which run on the host's thread, in order, as they read the totals
// of every point as they stand), an output that faulted computed again where it comes.

struct PointValues {
  Table<Real, 1, kMaxSpecies> TotalValue;
  Table<Real, 1, kMaxSpecies> FreeMax;
  Table<Real, 1, kMaxOutputs> outputs;
  bool valuesReady;   // totals and bounds without a fault
  bool outputsReady;  // an ordinary point's outputs without a fault
};

void ComputePointValues(long i, PointValues& r) {
  r.valuesReady = r.outputsReady = false;
  EvalContext& c = Eval();
  DataPoint& W = *c.upperEnd;
  CopySolveFields(Points[i + 1], W);
  c.deferChecks = true;
  try {
    EvaluateTotals(W);
    EvaluateBounds(W);
    if (!FaultPending()) {
      r.TotalValue = W.TotalValue;
      r.FreeMax = W.FreeMax;
      r.valuesReady = true;
      if (IsOrdinary(W.Use)) {
        const long no = BasicData.NSorties;
        for (long o = 1; o <= no; ++o) r.outputs[o] = EvaluateOutput(W, o);
        r.outputsReady = !FaultPending();
      }
    }
  } catch (...) {
  }
  c.deferChecks = false;
}

// The values of every point (index k - 1 for point k), or null when the pass runs in order
// on the host's thread.
std::unique_ptr<PointValues[]> PointValuesInParallel() {
  const int threads = ThreadCount();
  const long nd = BasicData.NData;
  if (threads < 2 || nd < 2 || FaultPending() || !WorkerContextsReady(threads)) return nullptr;
  std::unique_ptr<PointValues[]> values(new PointValues[static_cast<size_t>(nd)]);
  PointValues* v = values.get();
  auto body = [v](long i) { ComputePointValues(i, v[i]); };
  ForEachPoint(nd, threads, body);
  return values;
}

}  // namespace

Bool16 ApplyParameterConstraints() {
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) VarA[p] = ParameterList[p].Value;
  for (long p = 1; p <= na; ++p) {
    Parameter& par = ParameterList[p];
    if (par.Condition != nullptr) {
      // Sees the constrained values of the parameters before p, the current ones after.
      const Real v = EvaluateCompil(par.Condition);
      if (FaultPending()) [[unlikely]]
        CheckFaults(("the condition of parameter " + std::to_string(p)).c_str());
      par.Value = v;
      VarA[p] = v;
    }
    if (par.Max != nullptr && !Ge(par.MaxValue, par.Value)) {
      par.Value = par.MaxValue;
      VarA[p] = par.MaxValue;
      if (par.Adjustable != 0) {
        par.Adjustable = kFalse16;
        if (BasicData.AJPM == 0) RaiseOverflow("count of adjustable parameters below 0");
        BasicData.AJPM = static_cast<uint8_t>(BasicData.AJPM - 1);
      }
    }
  }
  return ToBool16(BasicData.AJPM > 0);
}

Bool16 SolveAllPoints() {
  if (bool result = true; SolveInParallel(result)) return ToBool16(result);
  return SolveOrdinaryPointsInOrder<SolvePoint>(1);
}

PointsAfterParameterChange::PointsAfterParameterChange() = default;
PointsAfterParameterChange::~PointsAfterParameterChange() = default;

Bool16 PointsAfterParameterChange::Solve() {
  const long nd = BasicData.NData;
  kept_.reset(new KeptOutputs[static_cast<size_t>(nd > 0 ? nd + 1 : 1)]);
  KeptOutputs* const kept = kept_.get();
  for (long k = 0; k <= nd; ++k) kept[k].ready = false;
  if (bool result = true; SolveInParallel(result, kept)) return ToBool16(result);
  kept_.reset();
  return SolveOrdinaryPointsInOrder<SolvePoint>(1);
}

void PointsAfterParameterChange::Outputs() {
  const long nd = BasicData.NData;
  const long no = BasicData.NSorties;
  const KeptOutputs* const kept = kept_.get();
  bool lastKept = false;
  for (long k = 1; k <= nd; ++k) {
    DataPoint& point = Points[k];
    lastKept = kept != nullptr && kept[k].ready;
    if (lastKept) {
      for (long o = 1; o <= no; ++o) point.Computed[o] = kept[k].value[o];
    } else {
      for (long o = 1; o <= no; ++o) point.Computed[o] = EvaluateOutput(point, o);
    }
  }
  // The host's cells as the last output's evaluation leaves them.
  if (lastKept && no > 0) LoadValues(Points[nd].Free, Points[nd]);
}
Bool16 SolveAllPointsInOrder() { return SolveOrdinaryPointsInOrder<SolvePoint>(1); }
Bool16 SolveAllPointsWholeCopies() { return SolveOrdinaryPointsInOrder<SolvePointWholeCopies>(1); }

Bool16 ComputeAllPoints() {
  bool result = SolveAllPoints() != 0;
  const long nd = BasicData.NData;
  const long n = BasicData.NEspeces;

  // Data at or below the threshold (or not above it) become exactly 0; the solves above
  // started from the unrounded values.
  for (long k = 1; k <= nd; ++k) {
    DataPoint& P = Points[k];
    for (long s = 1; s <= n; ++s)
      if (!Gt(P.Data[s], kTiny)) P.Data[s] = 0;
  }

  // The totals and bounds of every point, then the outputs of the ordinary points and the
  // searches of the species-datum points, in point order; what the workers computed first is
  // applied where it holds (see above), the rest computed here. `loaded`: the point whose
  // load of the value cells the last evaluation so far made, when a worker made it.
  const std::unique_ptr<PointValues[]> computed = PointValuesInParallel();
  const PointValues* const values = computed.get();
  long loaded = 0;
  long k = 1;
  for (; values != nullptr && k <= nd && values[k - 1].valuesReady; ++k) {
    Points[k].TotalValue = values[k - 1].TotalValue;
    Points[k].FreeMax = values[k - 1].FreeMax;
    loaded = k;
  }
  for (; k <= nd; ++k) {
    DataPoint& P = Points[k];
    WithContext(PointContext(k), [&] {
      EvaluateTotals(P);
      EvaluateBounds(P);
    });
    loaded = 0;
  }

  const long no = BasicData.NSorties;
  for (k = 1; k <= nd; ++k) {
    DataPoint& P = Points[k];
    if (IsOrdinary(P.Use)) {
      if (values != nullptr && values[k - 1].outputsReady) {
        for (long o = 1; o <= no; ++o) P.Computed[o] = values[k - 1].outputs[o];
        if (no > 0) loaded = k;
      } else {
        WithContext(PointContext(k), [&] {
          for (long o = 1; o <= no; ++o) P.Computed[o] = EvaluateOutput(P, o);
        });
        if (no > 0) loaded = 0;
      }
    } else if (const long h = DatumSpecies(P.Use); h != 0) {
      // The upper end of the search is the largest total of the species over all points
      // (as they stand at this moment), or the point's own bound when that is larger.
      Real smallest = 0;  // the smallest total above the threshold of zero, 0 for none
      long upper_at = 0, smallest_at = 0;
      for (long m = 1; m <= nd; ++m) {
        const Real t = Points[m].TotalValue[h];
        if (Ge(t, P.FreeMax[h])) P.FreeMax[h] = t, upper_at = m;
        if (Gt(t, kTiny) && (smallest == 0 || Lt(t, smallest))) smallest = t, smallest_at = m;
      }
      WithContext(PointContext(k), [&] {
        CheckSearchReach(h, P.FreeMax[h], upper_at, smallest, smallest_at);
        P.Solved = FitPointDatum(P, h);
      });
      loaded = 0;
    } else {
      // A point of no kind: its outputs are 0 and it takes no further part in the pass.
      for (long o = 1; o <= no; ++o) P.Computed[o] = 0;
      continue;
    }
    result = result && P.Solved != 0;
  }
  // The host's cells as the last evaluation leaves them.
  if (loaded != 0) LoadValues(Points[loaded].Free, Points[loaded]);
  return ToBool16(result);
}

Bool16 FitPointDatum(DataPoint& P, long h) {
  const Real target = P.Mean[1];
  bool ok = true;
  DataPoint& U = *Eval().upperEnd;
  DataPoint& L = *Eval().lowerEnd;

  CopySolveFields(P, U);
  U.Data[h] = U.FreeMax[h];
  U.Free = U.FreeMax;
  ok = SolvePoint(U) != 0 && ok;
  const Real yU = EvaluateOutput(U, 1);
  Real eU = yU - target;

  CopySolveFields(P, L);
  L.Data[h] = 0;
  L.Free = L.FreeMax;
  L.Free[h] = 0;
  ok = SolvePoint(L) != 0 && ok;
  const Real yL = EvaluateOutput(L, 1);
  const Real eL = yL - target;

  const Real span = std::fabs(yU - yL);
  if (!(Le(std::fabs(eU), span) && Le(std::fabs(eL), span))) {
    P.Data[h] = 0;
    P.Computed[1] = 0;
    return kFalse16;
  }

  P.Data[h] = kHalf * P.FreeMax[h];
  P.Free = P.FreeMax;
  ok = SolvePoint(P) != 0 && ok;
  P.Computed[1] = EvaluateOutput(P, 1);
  Real e = P.Computed[1] - target;
  long steps = 1;

  Real upper = U.Data[h];
  Real lower = L.Data[h];
  for (;;) {
    if (!Le(eU * e, 0)) {
      upper = P.Data[h];
      eU = e;
    } else {
      lower = P.Data[h];
    }
    P.Data[h] = kHalf * (upper + lower);
    ok = SolvePoint(P) != 0 && ok;  // from the free values of the previous solve
    P.Computed[1] = EvaluateOutput(P, 1);
    e = P.Computed[1] - target;
    ++steps;
    if (!Ge(std::fabs(upper - lower), P.Data[h] * Control.RelativeTolerance)) break;
    if (steps > kMaxBisection) break;
  }
  CheckFaults("the search for a species datum");
  return ToBool16(ok && steps <= kMaxBisection);
}

}  // namespace quellar
