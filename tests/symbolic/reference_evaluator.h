// A reference evaluator of formula texts for the property tests of the formula pipeline,
// written apart from the module's compiler and evaluator. It reads the user form, the
// display form and the internal form with the precedence of the formula language: "^"
// binds the single item before it (a name, a number, a group or a function) before a
// leading sign or a "-", and the single item after it; a^b^c is (a^b)^c; then "*" and "/"
// from left to right; then "+" and "-".
//
// A value carries two bounds, so that texts of different but equal formulas compare
// fairly where terms cancel: its rounding error to first order, in units of the unit
// roundoff, and its distance from the value with every displayed number exact (the display
// shows constants rounded, to 5 decimals or 15 significant digits; 0 in the other forms).
#pragma once

#include "core/state.h"

#include <string>
#include <vector>

namespace quellar::reference {

constexpr Real kUnit = 5.421e-20L;  // unit roundoff of the 80-bit real

// Values of the names A1..A30, D1..D12, F1..F12 and P1..P6 (entry 0 unused).
struct Values {
  Real A[31], D[13], F[13], P[7];
};

// The forms of text the evaluator reads.
enum class Form {
  // As a user writes it, blanks removed: names A1, F12, C1 (the pool's first value),
  // decimal numbers, Exp, Edc, Ln, Log10 and Srt with the second letter in either case
  // (the rest of the name any characters), "^-2" a negative number.
  User,
  // The display form: read as the user form, but a number stands for the pooled values
  // shown with exactly its text (one that shows none is refused), and a pool name is refused.
  Display,
  // The internal form: sign-led terms; a name is a kind letter and the character of code
  // 96+n ("Fb" is F2, "Ca" the pool's first value); the functions Ex, Ed, Ln, Ld and Sr
  // are followed by "(".
  Internal,
  // The internal form as the preparation writes it: a sign may also open a factor ("*-Fb")
  // or an exponent ("^-Ca").
  Prepared,
};

struct Evaluation {
  Real v = 0;
  Real dev = 0;  // bound of the distance from the value with every displayed number exact
  Real err = 0;  // bound of the rounding error, in units of kUnit
  bool usable = false;
  std::string refused;  // why the text was not read; empty when it was
};

// Value of `t`, a text in form `form`, at `vals`; pool[n - 1] is the pool's n-th value.
// `usable` is false when the text is refused, when a guard of the module's evaluator would
// take effect or nearly (a divisor or the argument of Ln, Log10 or Srt within 1e-150 of 0,
// an underflow, 0^0, a value beyond 1e4000), when the display's rounding moves the value
// by more than its first order, or when the value is not finite or lies far outside the
// doubles a host sees.
Evaluation Evaluate(const Text& t, Form form, const Values& vals, const std::vector<Real>& pool);

// The pool's values in use: ConstantPool[1..PoolCount-1].
std::vector<Real> PoolValues();

// Equal up to the rounding of 80-bit arithmetic on both sides and of the displayed numbers.
bool Agree(const Evaluation& a, const Evaluation& b);

// Derivative of a text by F<species> from central differences with one Richardson step;
// `usable` false where the difference cannot be trusted.
struct Difference {
  Real d = 0, tol = 0;
  bool usable = false;
};
Difference CentralDifference(const Text& t, Form form, const Values& vals, const std::vector<Real>& pool,
                             int species);
// A derivative's value agrees with the difference, up to the rounding of both.
bool Agree(const Evaluation& derivative, const Difference& ref);

// A function value that holds V and stands as the base of a power. The power rule takes
// the function's argument for the base and writes a text that no reader accepts (the
// model reports it in its status): a known refusal, not a fault of the round trip.
bool HasFunctionPowerOf(const Text& t, const Text& V);

}  // namespace quellar::reference
