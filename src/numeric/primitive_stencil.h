// Fourth-order central differences for the primitives' derivatives:
//
//   f'(x) ~ (f(x - 2h) - 8 f(x - h) + 8 f(x + h) - f(x + 2h)) / (12 h),
//
// truncation error h^4 f^(5)(x) / 30, rounding error about 1.5 eps |f| / h (eps = 2^-64 for
// an 80-bit real, |f| the magnitude of the terms whose difference is taken). With h near
// 2^-13 of the value both come to about 1e-15 of those magnitudes. h is a power of two, so
// that x + k h (k = -2..2) is exact and the quotient divides by exactly 12 h.
#pragma once

#include "core/real.h"

#include <cmath>

namespace quellar::prim {

constexpr int kStencilPoints = 4;
constexpr Real kStencilOffsets[kStencilPoints] = {-2, -1, 1, 2};
constexpr int kStencilScale = 13;  // h = 2^(exponent of x - 13)

// The step for a value x; 2^-13 for a value at or below the threshold of zero.
inline Real StencilStep(Real x) {
  const Real ax = std::fabs(x);
  const int e = Gt(ax, kTiny) ? std::ilogb(ax) : 0;
  return std::ldexp(Real(1), e - kStencilScale);
}

// The derivative from the values f[i] = f(x + kStencilOffsets[i] * h), the differences of
// symmetric pairs taken first.
inline Real StencilDerivative(const Real* f, Real h) {
  return (8 * (f[2] - f[1]) + (f[0] - f[3])) / (12 * h);
}

}  // namespace quellar::prim
