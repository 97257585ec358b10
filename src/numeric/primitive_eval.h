// Where the primitives evaluate the model's formulas for a point: the value cells and the
// compiled formulas of the running evaluation context. Every evaluation goes through these
// accessors, so that a point is worked alike on the host's thread and on a worker.
#pragma once

#include "core/state.h"
#include "numeric/primitives.h"
#include "platform/fpenv.h"
#include "symbolic/compil.h"

#include <cmath>

namespace quellar::prim {

// The running evaluation context (core/state.h): the module's own on the host's thread, a
// worker's in a parallel loop. Its cells, and its copies of the model's formulas.
inline ValueCells& PointCells() { return *Eval().cells; }
inline const Compil* ResidualOf(long s) { return SpeciesFormulaOf(Eval(), s, kFDerField); }
inline const Compil* SecondOf(long s, long t) { return SecondDerivativeOf(Eval(), s, t); }
inline const Compil* TotalOf(long s) { return SpeciesFormulaOf(Eval(), s, kTotField); }
inline const Compil* SpeciesBoundOf(long s) { return BoundOf(Eval(), s); }
inline const Compil* OutputOf(long o) { return OutputFormulaOf(Eval(), o); }
inline bool HasMaximum(long s) { return SpeciesList[s].Max != nullptr; }

// The model's own formulas, whose slot lists the forward differentiation walks (on the
// running context's cells, symbolic/tangent.h).
inline const Compil* ModelResidual(long s) { return SpeciesList[s].FDer; }
inline const Compil* ModelBound(long s) { return HasMaximum(s) ? SpeciesList[s].Max : SpeciesList[s].Tot; }
inline const Compil* ModelOutput(long o) { return BasicData.Res[o]; }

// Value of a compiled formula against the cells; a formula that is not compiled is the
// range error. Faults only leave their flags (symbolic/compil.h).
Real Value(const Compil* formula);

// The cells of point `p` at values `a`: A from `a` (whole table), D and P from the point.
inline void LoadPointCells(const PrimitivePoint& p, const ParameterValues& a) {
  ValueCells& c = PointCells();
  c.A = a;
  c.D = p.Data;
  c.P = p.Conditions;
}

// True when a fault flag is set; clears the flags. The primitives test their evaluations
// with it and refuse what faulted, instead of failing the call.
inline bool TakeFault() {
  if (!FaultPending()) return false;
  ClearFaults();
  return true;
}

inline bool Finite(Real v) { return std::isfinite(v); }
inline bool Held(uint16_t pinned, long s) { return ((pinned >> (s - 1)) & 1u) != 0; }
inline uint16_t Bit(long s) { return static_cast<uint16_t>(1u << (s - 1)); }

// LU factors, with partial pivoting, of a system of at most 12 equations whose rows are
// scaled by w: (J / w) x = b.
constexpr long kN = kMaxSpecies + 1;
struct SmallLU {
  long m;
  Real a[kN][kN];
  long row[kN];  // row[k]: the scaled row of J that became row k
};
// False when a pivot is at or below the threshold of zero (or not a number).
bool Factor(SmallLU& lu, long m, const Real (*J)[kN], const Real* w);
// x := the solution for right-hand side b (indexed from 1, in J's row order).
void SolveFactored(const SmallLU& lu, const Real* b, Real* x);

// The bounds of a point's species: the value of Maximum, or of Total when the species has
// none, with the point's data in the free-value cells (as the module evaluates them).
// Leaves the free-value cells holding the data.
void EvaluatePointBounds(const PrimitivePoint& p, FreeValues& bound);

}  // namespace quellar::prim
