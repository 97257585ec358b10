// Forward differentiation of a compiled formula: its value and its derivative along a
// direction given for the parameter cells (A) and the free-value cells (F) of the value
// cells it is bound to. The value is the slot evaluator's, bit for bit; the derivative is
// exact up to rounding (no step, no text, no new constant in the pool).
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

// The direction: dA[p] for parameter cell p, dF[s] for free-value cell s; the data,
// conditions and pooled constants do not move.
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

}  // namespace quellar
