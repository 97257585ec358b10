// The value of each operation of a compiled formula, shared by the two ways of evaluating
// one (the slots one by one, evaluate_slots.cpp, and the evaluation program, evaluate.cpp),
// so that both give the same bits. The effects are listed in symbolic/opcodes.h.
#pragma once

#include "platform/exp_pow.h"
#include "symbolic/compil_record.h"

#include <cmath>
#include <cstdint>

namespace quellar {

// ln(1e-200) and ln(10), as logl gives them at run time.
extern const Real kLnTiny;
extern const Real kLn10;

inline Real Divide(Real term, Real v) { return Le(fabsl(v), kTiny) ? kHuge : term / v; }
inline Real GuardedLn(Real v) { return Le(v, kTiny) ? kLnTiny : logl(v); }
inline Real GuardedLog10(Real v) { return (Le(v, kTiny) ? kLnTiny : logl(v)) / kLn10; }
inline Real GuardedSqrt(Real v) { return Le(v, kTiny) ? 0.0L : sqrtl(v); }

// The module's power rule, shared by the power and Pow10. An integral exponent of at most
// 2147483647 in magnitude multiplies by repeated squaring, right to left (the base is
// squared only while higher bits of the exponent remain), then takes the reciprocal of a
// negative one; any other exponent gives exp(e ln b), 0 for a base 0.
// The integral branch of the rule, for an exponent i of at most 2147483647 in magnitude.
inline Real IntegralPower(Real b, int64_t i) {
  if (i == 0) return 1.0L;
  uint64_t n = static_cast<uint64_t>(i < 0 ? -i : i);
  Real r = 1.0L;
  Real p = b;
  for (;;) {
    if (n & 1u) r = r * p;
    n >>= 1;
    if (n == 0) break;
    p = p * p;
  }
  return i < 0 ? 1.0L / r : r;
}
// True when the rule takes the integral branch for exponent e; i is then that integer.
inline bool IntegralExponent(Real e, int64_t& i) {
  if (!Le(fabsl(e), 2147483647.0L)) return false;
  i = static_cast<int64_t>(e);
  return static_cast<Real>(i) == e;
}
inline Real Power(Real b, Real e) {
  if (int64_t i; IntegralExponent(e, i)) return IntegralPower(b, i);
  if (b == 0.0L) return 0.0L;
  // A NaN exponent gives NaN without a fault (logl of a negative base would raise one).
  if (e != e) return e;
  return ExpReal(e * logl(b));
}

// The list operations: the total of species Items[1], and the negated residual (FDer) of
// species Items[1] with the cells Items[2..Count] of VarF or VarA set to zero, every cell
// put back afterwards. They evaluate the formulas of the running evaluation context and
// zero its cells (core/state.h: Eval()). After a failure the cells are not put back (the solver reloads them
// for the next point). A species without a compiled formula, and list operations nested
// deeper than 64 (a species formula that reaches itself), are the range error.
Real Total(const IndexList* list);
Real FDerZeroF(const IndexList* list);
Real FDerZeroA(const IndexList* list);

}  // namespace quellar
