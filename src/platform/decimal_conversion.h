// Conversions between decimal text and 80-bit reals that depend on nothing of the host
// process: not on its locale (the separator is always "."), not on the C library of the
// platform, not on the rounding mode in force. Both directions are exact: a decimal is
// rounded once from its exact value to the nearest real (ties to even), and a real is
// written from its exact binary value, rounded to the digits asked for (ties to even).
// They give what the C library of Linux gives for the same text and format (strtold,
// printf "%.*Lf" and "%.*Le" in the "C" locale, rounding to nearest).
#pragma once

#include "core/real.h"

#include <string>
#include <string_view>

namespace quellar {

// The value of an ASCII decimal "[+|-]digits[.digits][(e|E)[+|-]digits]" with at least one
// digit in the mantissa (the caller has checked the form). A value beyond the range of
// reals is an infinity of its sign; one below the smallest subnormal rounds to a zero.
Real DecimalValue(std::string_view ascii);

// printf "%.*Lf" with `decimals` digits after the point (0..40): "-" for a negative sign,
// the integer digits, "." and the decimals ("." omitted for 0 decimals). `v` is finite.
std::string FixedText(Real v, int decimals);

// printf "%.*Le" with `decimals` digits after the point (0..40): "-" for a negative sign,
// one digit, ".", the decimals, "e", the exponent's sign and at least two digits. `v` is
// finite.
std::string ScientificText(Real v, int decimals);

}  // namespace quellar
