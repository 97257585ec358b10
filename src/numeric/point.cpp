// Evaluation operations on one data point: loading the value cells and filling the
// point's residuals, Newton matrix, totals and bounds from the compiled formulas.
#include "numeric/solver.h"

#include <algorithm>
#include <cmath>

namespace quellar {

// Fills the evaluation cells for one point. Under a FreeLoadScope only the species' free values
// are copied, and the other cells keep what the scope loaded; otherwise F, the parameter values,
// the data and the conditions are all loaded.
void LoadValues(const Table<Real, 1, kMaxSpecies>& free, const DataPoint& data) {
  EvalContext& c = Eval();
  ValueCells& cells = *c.cells;
  if (c.FreeLoadsOnly) {
    // Within the scope the free values beyond the species' are those the scope loaded.
    const long n = std::clamp<long>(BasicData.NEspeces, 0, kMaxSpecies);
    std::copy_n(free.item, n, cells.F.item);
    return;
  }
  cells.F = free;
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) cells.A[p] = ParameterList[p].Value;
  cells.D = data.Data;
  cells.P = data.Conditions;
}

FreeLoadScope::FreeLoadScope(const DataPoint& point) {
  // The flag is cleared before the point's load and set after it, so later loads within the scope
  // replace free values only; the destructor clears it again.
  Eval().FreeLoadsOnly = false;
  LoadPoint(point);
  Eval().FreeLoadsOnly = true;
}

FreeLoadScope::~FreeLoadScope() { Eval().FreeLoadsOnly = false; }

void RaiseNotCompiled() { RaiseRange("a formula of the model is not compiled"); }

// Only species whose free value is above kTiny get a row and a column, packed in species order.
// Each entry is its second-derivative formula (0 when none) plus 1 on the diagonal. For example,
// with 3 species and species 2 at zero, the matrix is 2×2 and ActiveCount is 2.
void BuildNewtonMatrix(DataPoint& point, Matrix& matrix) {
  LoadPoint(point);
  const EvalContext& c = Eval();
  const auto& free = c.cells->F;
  const long n = BasicData.NEspeces;
  int16_t row = 0;
  for (long s = 1; s <= n; ++s) {
    if (Le(free[s], kTiny)) continue;
    ++row;
    Vector& line = matrix[row];
    long col = 0;
    for (long t = 1; t <= n; ++t) {
      if (Le(free[t], kTiny)) continue;
      ++col;
      const Compil* f = SecondDerivativeOf(c, s, t);
      Real v = f != nullptr ? EvaluateCompil(f) : 0;
      if (col == row) v = v + 1;
      line[col] = v;
    }
  }
  point.ActiveCount = row;
  CheckSolveFaults(c, "a second-derivative formula");
}

void EvaluateTotals(DataPoint& point) {
  LoadPoint(point);
  const EvalContext& c = Eval();
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s) point.TotalValue[s] = FormulaValue(SpeciesFormulaOf(c, s, kTotField));
  CheckSolveFaults(c, "a total formula");
}

void EvaluateBounds(DataPoint& point) {
  LoadPoint(point);
  const EvalContext& c = Eval();
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s) point.FreeMax[s] = FormulaValue(BoundOf(c, s));
  CheckSolveFaults(c, "a bound formula");
}

Real ResidualNorm(const DataPoint& point) {
  const long n = BasicData.NEspeces;
  Real sum = 0;
  long k = 0;
  for (long s = 1; s <= n; ++s) {
    const Real f = point.Free[s];
    if (Le(f, kTiny)) continue;
    // k advances for every active species, even one skipped below, so WorkVector[k] stays aligned
    // with that species' matrix row.
    ++k;
    const Real fm = point.FreeMax[s];
    if (Le(fm, kTiny) || Le(fm, f)) continue;  // at or above its bound: adds nothing
    const Real tv = point.TotalValue[s];
    // A total at or below kTiny would give a useless scale, so the bound is used as the divisor
    // instead.
    const Real d = Le(tv, kTiny) ? fm : tv;
    const Real q = point.WorkVector[k] / d;
    sum = sum + q * q;
  }
  const Real norm = std::sqrt(sum);
  CheckSolveFaults(Eval(), "the residual norm");
  return norm;
}

}  // namespace quellar
