// The per-point solver, the parameter constraints and the passes over all points.
//
// The evaluation operations are templates over the point record: any record with the fields
// Free, ActiveCount and WorkVector, for which PointData() names the DataPoint that supplies
// its Data and Conditions. The results are those of the same operation on a whole copy. (The
// fast solver's sweep keeps lighter working copies of its own, numeric/solve_point.cpp.)
#pragma once

#include "core/state.h"
#include "platform/fpenv.h"
#include "symbolic/compil.h"

#include <memory>

namespace quellar {

inline const DataPoint& PointData(const DataPoint& point) { return point; }

// Loads the value cells of the running evaluation context (Eval().cells): A from the
// parameter values (1..NAjustables), F from `free`, D and P from the data and conditions of
// `data` (whole vectors).
void LoadValues(const Table<Real, 1, kMaxSpecies>& free, const DataPoint& data);

// While one point is being solved, the parameter values, its data and its conditions do
// not change (a formula that clears parameter cells puts them back), so the loads of the
// solve need to copy only the free values. A FreeLoadScope loads the point in full and
// then, for its lifetime, has every load copy the free values of the species alone (those
// beyond the species count are the point's, which no solve changes). Only the point given
// and working copies of it may be loaded inside the scope.
class FreeLoadScope {
 public:
  explicit FreeLoadScope(const DataPoint& point);
  ~FreeLoadScope();
  FreeLoadScope(const FreeLoadScope&) = delete;
  FreeLoadScope& operator=(const FreeLoadScope&) = delete;
};

// Raises the floating-point fault when a fault flag is set (the test inline, the raise not).
inline void CheckPendingFaults(const char* where) {
  if (FaultPending()) [[unlikely]]
    CheckFaults(where);
}
// The check of a step of the solver: none while the context defers its checks.
inline void CheckSolveFaults(const EvalContext& c, const char* where) {
  if (!c.deferChecks) CheckPendingFaults(where);
}
// Value of a compiled formula; a formula that was never compiled is the range error.
[[noreturn]] void RaiseNotCompiled();
inline Real FormulaValue(const Compil* formula) {
  if (formula == nullptr) [[unlikely]]
    RaiseNotCompiled();
  return EvaluateCompil(formula);
}

// ---- evaluation operations on one point ------------------------------------------
template <class P>
void LoadPoint(const P& point) {
  LoadValues(point.Free, PointData(point));
}

namespace detail {
// WorkVector[1..ActiveCount] := the chosen formula of every active species.
template <class P>
void EvaluateActive(P& point, SpeciesField formula, const char* what) {
  LoadPoint(point);
  const EvalContext& c = Eval();
  const auto& free = c.cells->F;
  int16_t count = 0;
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s) {
    if (!Le(free[s], kTiny)) {
      ++count;
      point.WorkVector[count] = FormulaValue(SpeciesFormulaOf(c, s, formula));
    }
  }
  point.ActiveCount = count;
  CheckSolveFaults(c, what);
}
}  // namespace detail

// Residuals (FDer values) of the active species.
template <class P>
void EvaluateResiduals(P& point) {
  detail::EvaluateActive(point, kFDerField, "a residual formula");
}
// Derivative (Der) values of the active species.
template <class P>
void EvaluateDerivatives(P& point) {
  detail::EvaluateActive(point, kDerField, "a derivative formula");
}
// Value of output o (1..12) at the point; writes nothing into the point.
template <class P>
Real EvaluateOutput(const P& point, long o) {
  LoadPoint(point);
  const EvalContext& c = Eval();
  const Real v = FormulaValue(OutputFormulaOf(c, o));
  CheckSolveFaults(c, "an output formula");
  return v;
}

// The Newton matrix of the point's active species into `matrix` (rows and columns
// 1..ActiveCount), which sets the point's ActiveCount.
void BuildNewtonMatrix(DataPoint& point, Matrix& matrix);
void EvaluateTotals(DataPoint& point);
void EvaluateBounds(DataPoint& point);

// Residual norm of a point, after EvaluateResiduals and EvaluateTotals.
Real ResidualNorm(const DataPoint& point);

// ---- one point --------------------------------------------------------------------
void RelaxationSweep(DataPoint& point);
Bool16 SolvePoint(DataPoint& point);

// The same solver with every working copy of the sweep a whole point record, full loads of
// the value cells, and every Newton iteration run even once the status word has frozen the
// point: the reference that SolvePoint must match bit for bit (tests and benchmarks).
void RelaxationSweepWholeCopies(DataPoint& point);
Bool16 SolvePointWholeCopies(DataPoint& point);

// ---- all points -------------------------------------------------------------------
Bool16 ApplyParameterConstraints();
Bool16 SolveAllPoints();
Bool16 ComputeAllPoints();
Bool16 FitPointDatum(DataPoint& point, long h);

// SolveAllPoints solves the ordinary points in parallel when it can (numeric/threads.h), with
// the results of the pass in order; SolveAllPointsInOrder solves them one after the other
// on the calling thread, and SolveAllPointsWholeCopies does that with the reference solver
// (tests and benchmarks).
Bool16 SolveAllPointsInOrder();
Bool16 SolveAllPointsWholeCopies();

// The points after a parameter change: Solve() is SolveAllPoints, and Outputs(), called after
// it, sets Computed[o] := EvaluateOutput(point, o) for every point and output in point order,
// as one output after the other would (the first fault in that order raises, the points
// before it keep their outputs). When the solves run in parallel, each also computes its
// point's outputs, which Outputs() then applies.
struct KeptOutputs;
class PointsAfterParameterChange {
 public:
  PointsAfterParameterChange();
  ~PointsAfterParameterChange();
  PointsAfterParameterChange(const PointsAfterParameterChange&) = delete;
  PointsAfterParameterChange& operator=(const PointsAfterParameterChange&) = delete;

  Bool16 Solve();
  void Outputs();

 private:
  std::unique_ptr<KeptOutputs[]> kept_;  // by point number; null when solved in order
};

}  // namespace quellar
