// Reals and 16-bit booleans of the module, and the constants every layer compares with.
#pragma once

#include <cstdint>
#include <limits>

namespace quellar {

// Every real quantity of the module is an x87 80-bit extended real.
using Real = long double;
static_assert(std::numeric_limits<Real>::digits == 64, "the module needs x87 80-bit extended reals");
static_assert(std::numeric_limits<Real>::max_exponent == 16384);

// 16-bit boolean: 0 is false, any other value true; -1 is written for true.
using Bool16 = int16_t;
constexpr Bool16 kTrue16 = -1;
constexpr Bool16 kFalse16 = 0;
constexpr Bool16 ToBool16(bool b) { return b ? kTrue16 : kFalse16; }

// The one threshold of zero (the 80-bit real nearest to 1e-200) and its counterpart.
constexpr Real kTiny = 1e-200L;
constexpr Real kHuge = 1e200L;
// The factor of a halving and of a midpoint.
constexpr Real kHalf = 0.5L;

// Quiet comparisons. A comparison that involves a value that is not a number is false and
// must not raise the invalid-operation flag, which the module reads as a floating-point
// fault; the ordinary relational operators on 80-bit reals compile to signalling compares
// on the x87, these always to quiet ones. "==" and "!=" are quiet already.
inline bool Lt(Real a, Real b) { return __builtin_isless(a, b); }
inline bool Le(Real a, Real b) { return __builtin_islessequal(a, b); }
inline bool Gt(Real a, Real b) { return __builtin_isgreater(a, b); }
inline bool Ge(Real a, Real b) { return __builtin_isgreaterequal(a, b); }
inline bool IsNaN(Real a) { return __builtin_isunordered(a, a); }

}  // namespace quellar
