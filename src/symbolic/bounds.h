// The limits of a formula text: its length and the depth of its groups (core/limits.h), and
// the work that the passes spend on the formulas of one model. The passes check every text
// they take and every text they make, so that no input sets a recursion deeper, a text
// longer or a preparation costlier than the limits allow.
#pragma once

#include "core/model.h"
#include "core/state.h"

namespace quellar {

// Deepest nesting of groups in `text` (0 for none); an unbalanced ")" does not count.
long GroupDepth(const Text& text);

// The range error when `text` is longer than kMaxFormulaLength or nests its groups deeper
// than kMaxFormulaDepth.
void CheckFormulaText(const Text& text);
// The range error when a text being built has grown beyond kMaxFormulaLength.
void CheckFormulaLength(long length);

// ---- work ------------------------------------------------------------------------------
// The text routines charge the characters they copy and scan (Mid, MatchParen); inside a
// FormulaWorkScope the charges add up, and one that takes the sum beyond the scope's limit
// is the range error. Outside any scope nothing is counted.
[[noreturn]] void RaiseFormulaWork();
inline void ChargeFormulaWork(long characters) {
  if (FormulaWorkLimit != 0 && (FormulaWork += characters) > FormulaWorkLimit) [[unlikely]]
    RaiseFormulaWork();
}

class FormulaWorkScope {
 public:
  explicit FormulaWorkScope(int64_t limit);
  ~FormulaWorkScope();
  FormulaWorkScope(const FormulaWorkScope&) = delete;
  FormulaWorkScope& operator=(const FormulaWorkScope&) = delete;
};

}  // namespace quellar
