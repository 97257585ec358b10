// Parameter constraints and the passes over all data points: the ordinary points are
// solved, the species-datum points have the datum of one species searched by bisection so
// that output 1 meets the point's observed mean.
#include "numeric/solver.h"

#include "platform/c_locale.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace quellar {

namespace {

constexpr long kMaxBisection = 100;
// 2 to the power kMaxBisection: the most by which the bisection can narrow its bracket.
constexpr Real kBisectionReach = 0x1p100L;

bool IsOrdinary(uint8_t use) { return use == 'Y' || use == 'N'; }

// The bisection works its two ends on copies of the point. A solve reads and writes only
// these fields of a point (its Newton matrix is always built before it is read), so the
// ends are copied into two scratch records (BisectionUpperEnd and BisectionLowerEnd of
// core/state.h) field by field instead of as whole records.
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

template <Bool16 (*SolveOne)(DataPoint&)>
Bool16 SolveOrdinaryPoints() {
  bool result = true;
  const long nd = BasicData.NData;
  const long n = BasicData.NEspeces;
  for (long k = 1; k <= nd; ++k) {
    DataPoint& P = Points[k];
    if (!IsOrdinary(P.Use)) continue;
    WithContext(PointContext(k), [&] {
      P.Free = P.Data;
      EvaluateBounds(P);  // the bounds see the data in place of the free variables
      for (long s = 1; s <= n; ++s) P.Free[s] = P.FreeMax[s];
      EvaluateTotals(P);
      P.Solved = SolveOne(P);
    });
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
std::string Shown(Real v) {
  char text[32];
  CLocaleScope c;
  std::snprintf(text, sizeof text, "%.6Lg", v);
  return text;
}

void CheckSearchReach(long h, Real upper, long at, Real smallest, long smallest_at) {
  if (smallest == 0 || !Gt(upper, smallest * kBisectionReach * Control.RelativeTolerance)) return;
  const std::string start = at != 0 ? "the total at point " + std::to_string(at) : "the bound of this point";
  RaiseRange("the search for the datum of species " + std::to_string(h) + " would start at " + Shown(upper) + " (" +
             start + "), beyond the reach of " + std::to_string(kMaxBisection) +
             " halvings from the smallest total of the species, " + Shown(smallest) + " at point " +
             std::to_string(smallest_at));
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

Bool16 SolveAllPoints() { return SolveOrdinaryPoints<SolvePoint>(); }
Bool16 SolveAllPointsWholeCopies() { return SolveOrdinaryPoints<SolvePointWholeCopies>(); }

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

  for (long k = 1; k <= nd; ++k) {
    DataPoint& P = Points[k];
    WithContext(PointContext(k), [&] {
      EvaluateTotals(P);
      EvaluateBounds(P);
    });
  }

  const long no = BasicData.NSorties;
  for (long k = 1; k <= nd; ++k) {
    DataPoint& P = Points[k];
    if (IsOrdinary(P.Use)) {
      WithContext(PointContext(k), [&] {
        for (long o = 1; o <= no; ++o) P.Computed[o] = EvaluateOutput(P, o);
      });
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
    } else {
      // A point of no kind: its outputs are 0 and it takes no further part in the pass.
      for (long o = 1; o <= no; ++o) P.Computed[o] = 0;
      continue;
    }
    result = result && P.Solved != 0;
  }
  return ToBool16(result);
}

Bool16 FitPointDatum(DataPoint& P, long h) {
  const Real target = P.Mean[1];
  bool ok = true;
  DataPoint& U = BisectionUpperEnd;
  DataPoint& L = BisectionLowerEnd;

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
