// A generator of user formulas for the property tests of the formula pipeline: sums of
// products of powers of names, numbers, groups and the functions Exp, Edc, Ln, Log10 and
// Srt (in either case), within a budget of items, with blanks anywhere. A mix chooses the
// numbers and the forms that only one of the tests reads back.
#pragma once

#include "symbolic/reference_evaluator.h"

#include <cstdint>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace quellar::reference {

struct FormulaMix {
  // A formula draws 2 to 5 numbers from `numbers`, each from `rounded` instead with
  // chance roundedPercent: numbers that the display form shows rounded.
  std::vector<std::string> numbers;
  std::vector<std::string> rounded;
  int roundedPercent = 0;
  // Items "(-2)" and "(-F1)": negative constants that the display form parenthesises.
  bool negatedItems = false;
  // Factors that open with a sign ("F1*-F2"), which the preparation accepts; the user
  // form of the reference evaluator reads no sign there.
  bool negatedFactors = false;
  // Chance of a formula of groups within groups, with few powers and short products.
  int nestedPercent = 0;
};

// The round trip through the display form.
FormulaMix RoundTripMix();
// The simplifier and the differentiator.
FormulaMix SimplifierMix();

class FormulaGenerator {
 public:
  FormulaGenerator(uint64_t seed, FormulaMix mix) : rng_(seed), mix_(std::move(mix)) {}

  std::string Formula();
  // Values of the names, of magnitude 0.5 to 2.5; with signedValues, each negative with
  // chance 1/2.
  Values RandomValues(bool signedValues);
  bool Chance(int percent) { return Pick(100) < percent; }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  template <class T>
  const T& OneOf(const std::vector<T>& v) {
    return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))];
  }

  std::string Expr(int depth);
  std::string Term(int depth);
  std::string Factor(int depth);
  std::string Exponent(int depth);
  std::string Item(int depth);
  std::string Function(int depth);
  std::string SmallArgument(int depth);
  std::string Name();
  std::string Number() { return OneOf(numbers_); }

  std::mt19937_64 rng_;
  FormulaMix mix_;
  std::vector<std::string> numbers_;  // the numbers of the formula being drawn
  int budget_ = 0;                    // items left, to keep formulas moderate
  bool poolName_ = false;             // the formula may name the pool's first value, C1
  bool nested_ = false;
};

}  // namespace quellar::reference
