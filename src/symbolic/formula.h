// Preparation of user formulas into the internal form, the display form, and the
// term-by-term product with a variable.
#pragma once

#include "core/model.h"

namespace quellar {

// User form -> internal form; errors := 0, then counts the faults. The internal form is held
// to the limits of a formula text (symbolic/bounds.h); the caller holds the user's text to
// them before it is prepared.
void PrepareFormula(Text& text, int16_t& errors);
// Internal form -> display form, in place.
void DisplayFormula(Text& text);
// Every additive term of `text` multiplied by the two-character name V.
Text MultiplyTerms(const Text& text, const Text& V);

// The module's decimal conversion of an 80-bit real: "." as separator whatever the
// locale; errorPos := 0 when the whole text was read, else the 1-based position of the
// first character that does not fit a number.
// The value is that of the longest prefix that forms a number (0 when there is none);
// when the text ends before the number is complete ("1E+"), errorPos is its length + 1.
// A number beyond the range of reals is the floating-point fault.
Real DecimalToReal(const Text& digits, long& errorPos);
// The same conversion for a decimal index (digits only) into a 32-bit integer.
int32_t DecimalToInteger(const Text& digits, long& errorPos);
// Number text of a pooled value in the display form.
Text NumberText(Real v);

}  // namespace quellar
