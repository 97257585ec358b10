// Quiet comparisons of reals for the numerical engine.
//
// A comparison that involves a value that is not a number is false and must not raise the
// invalid-operation flag (the engine reads that flag as a fault). Depending on the
// optimisation level, the ordinary relational operators on 80-bit reals may compile to
// signalling compares; these helpers always compile to quiet ones.
#pragma once

#include "host/real.h"

namespace quellar {

inline bool Lt(Real a, Real b) { return __builtin_isless(a, b); }
inline bool Le(Real a, Real b) { return __builtin_islessequal(a, b); }
inline bool Gt(Real a, Real b) { return __builtin_isgreater(a, b); }
inline bool Ge(Real a, Real b) { return __builtin_isgreaterequal(a, b); }
inline bool IsNaN(Real a) { return __builtin_isunordered(a, a); }

}  // namespace quellar
