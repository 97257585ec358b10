// Forward differentiation of a compiled formula: its value and its derivatives by the
// parameter cells (A) and the free-value cells (F) of the value cells it is bound to, either
// along one direction or by every one of those cells at once (its gradient). The value is the
// slot evaluator's, bit for bit; the derivatives are exact up to rounding (no step, no text,
// no new constant in the pool).
//
// The derivative of each operation at the values it meets (the guards as constants):
//
//   Term * v        d(Term) v + Term dv        Term / v     (d(Term) - (Term / v) dv) / v
//   |v| <= 1e-200 under "/", Ln, Log10, Sqrt: the guarded value, derivative 0
//   Ln(v)           dv / v                     Log10(v)     dv / (v ln 10)
//   Sqrt(v)         dv / (2 Sqrt(v))           Exp(v)       Exp(v) dv
//   Pow10(v)        Pow10(v) ln 10 dv
//   b^e             e b^(e-1) db + b^e ln|b| de   (the first term alone when de = 0, so that
//                   a negative base with an integral exponent differentiates; 0 for b = 0
//                   when the exponent is not integral)
//   Tt, Bd, Ns      the species formula differentiated; cells that Bd and Ns zero have
//                   derivative 0 for the time of the evaluation
#pragma once

#include "core/state.h"
#include "symbolic/compil.h"

namespace quellar {

// ---- one direction ----------------------------------------------------------------------

// dA[p] for parameter cell p, dF[s] for free-value cell s; the data, conditions and pooled
// constants do not move.
struct CellDirection {
  ValueCells* cells;  // the cells the formula reads (Bd and Ns zero some for a time)
  Table<Real, 1, kMaxParameters> dA;
  Table<Real, 1, kMaxSpecies> dF;
};

struct Dual {
  Real value;
  Real slope;
};

// Value and derivative of `formula` along `direction`. Faults only leave their flags, as in
// EvaluateCompil. The species formulas of list operations are those of SpeciesList.
Dual EvaluateTangent(const Compil* formula, CellDirection& direction);

// ---- the gradient ---------------------------------------------------------------------

// Derivatives by the parameter cells 1..na, then the free-value cells 1..ns: Slope(p - 1) by
// A<p>, Slope(na + s - 1) by F<s>. A formula mostly reads a few of those cells: slope[i] holds
// a value only where bit i of `nz` is set, and the others are 0.
constexpr int kMaxGradient = kMaxParameters + kMaxSpecies;
static_assert(kMaxGradient <= 64, "one bit per slope");
struct Gradient {
  Real value;
  uint64_t nz;
  Real slope[kMaxGradient];
  Real Slope(long i) const { return ((nz >> i) & 1u) != 0 ? slope[i] : Real(0); }
};

// Value and gradient of `formula` by the cells A1..A<na> and F1..F<ns> of `cells`.
void EvaluateGradient(const Compil* formula, ValueCells& cells, int na, int ns, Gradient& out);

}  // namespace quellar
