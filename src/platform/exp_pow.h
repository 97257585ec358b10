// The exponential and the power of 80-bit reals.
//
// The module computes e^x and b^e with ExpReal and PowReal. On Linux they are the C
// library's expl and powl, whose results the module's recorded fits hold. On Windows the C
// runtime's differ (MinGW's powl by tens of units in the last place, and its expl does not
// raise the overflow flag, which the module reads as a fault), so there they are the
// module's own, OwnExp and OwnPow: built from additions and multiplications alone, they give
// the same bits on every machine. They carry some 120 bits through the reduction and the
// series, so their result is the correctly rounded one but in cases rarer than one in many
// millions; glibc's expl and powl round to within about one unit in the last place, so the
// two differ by one unit in the last place where glibc does not round correctly (about one
// argument in ten; tests/platform/exp_pow_test.cpp measures it).
#pragma once

#include "core/real.h"

#include <cmath>

namespace quellar {

// e^x: an infinity with the overflow flag beyond the reals, 0 (with the underflow flag)
// below them, the argument for a value that is not a number.
Real OwnExp(Real x);
// b^e, with the special values of C's powl: b^0 = 1 and 1^e = 1 for any b and e; a negative
// base with an exponent that is not an integer is not a number (invalid-operation flag);
// 0 to a negative power is an infinity (division-by-zero flag); overflow as OwnExp.
Real OwnPow(Real b, Real e);

#ifdef _WIN32
inline Real ExpReal(Real x) { return OwnExp(x); }
inline Real PowReal(Real b, Real e) { return OwnPow(b, e); }
#else
inline Real ExpReal(Real x) { return expl(x); }
inline Real PowReal(Real b, Real e) { return powl(b, e); }
#endif

}  // namespace quellar
