// Evaluation operations on one data point: loading the value cells and filling the
// point's residuals, Newton matrix, totals and bounds from the compiled formulas.
#include "numeric/solver.h"

#include <cmath>

namespace quellar {

void LoadValues(const Table<Real, 1, kMaxSpecies>& free, const DataPoint& data) {
  VarF = free;
  if (FreeLoadsOnly) return;
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) VarA[p] = ParameterList[p].Value;
  VarD = data.Data;
  VarP = data.Conditions;
}

FreeLoadScope::FreeLoadScope(const DataPoint& point) {
  FreeLoadsOnly = false;
  LoadPoint(point);
  FreeLoadsOnly = true;
}

FreeLoadScope::~FreeLoadScope() { FreeLoadsOnly = false; }

void RaiseNotCompiled() { RaiseRange("a formula of the model is not compiled"); }

void BuildNewtonMatrix(DataPoint& point) {
  LoadPoint(point);
  const long n = BasicData.NEspeces;
  int16_t row = 0;
  for (long s = 1; s <= n; ++s) {
    if (Le(VarF[s], kTiny)) continue;
    ++row;
    const Species& sp = SpeciesList[s];
    Vector& line = point.WorkMatrix[row];
    long c = 0;
    for (long t = 1; t <= n; ++t) {
      if (Le(VarF[t], kTiny)) continue;
      ++c;
      const Compil* f = sp.SDer[t];
      Real v = f != nullptr ? EvaluateCompil(f) : 0;
      if (c == row) v = v + 1;
      line[c] = v;
    }
  }
  point.ActiveCount = row;
  CheckPendingFaults("a second-derivative formula");
}

void EvaluateTotals(DataPoint& point) {
  LoadPoint(point);
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s) point.TotalValue[s] = FormulaValue(SpeciesList[s].Tot);
  CheckPendingFaults("a total formula");
}

void EvaluateBounds(DataPoint& point) {
  LoadPoint(point);
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s) {
    const Species& sp = SpeciesList[s];
    point.FreeMax[s] = FormulaValue(sp.Max != nullptr ? sp.Max : sp.Tot);
  }
  CheckPendingFaults("a bound formula");
}

Real ResidualNorm(const DataPoint& point) {
  const long n = BasicData.NEspeces;
  Real sum = 0;
  long k = 0;
  for (long s = 1; s <= n; ++s) {
    const Real f = point.Free[s];
    if (Le(f, kTiny)) continue;
    ++k;
    const Real fm = point.FreeMax[s];
    if (Le(fm, kTiny) || Le(fm, f)) continue;  // at or above its bound: adds nothing
    const Real tv = point.TotalValue[s];
    const Real d = Le(tv, kTiny) ? fm : tv;
    const Real q = point.WorkVector[k] / d;
    sum = sum + q * q;
  }
  const Real norm = std::sqrt(sum);
  CheckPendingFaults("the residual norm");
  return norm;
}

}  // namespace quellar
