/*
 * Checks formula texts against the length and group-depth limits, and runs the work budget: a
 * scope resets the running sum and sets the limit, and the charge that passes it raises the range
 * error here.
 */
#include "symbolic/bounds.h"

#include "core/failure.h"
#include "core/limits.h"

#include <string>

namespace quellar {

long GroupDepth(const Text& text) {
  long depth = 0, deepest = 0;
  for (char16_t c : text) {
    if (c == u'(' && ++depth > deepest) deepest = depth;
    // A ")" at depth 0 is skipped, so ")((" still gives 2.
    if (c == u')' && depth > 0) --depth;
  }
  return deepest;
}

void CheckFormulaLength(long length) {
  if (length > kMaxFormulaLength) [[unlikely]]
    RaiseRange("formula text of more than " + std::to_string(kMaxFormulaLength) + " characters");
}

void CheckFormulaText(const Text& text) {
  CheckFormulaLength(static_cast<long>(text.size()));
  if (const long depth = GroupDepth(text); depth > kMaxFormulaDepth) [[unlikely]]
    RaiseRange("formula groups nested " + std::to_string(depth) + " deep, more than " +
               std::to_string(kMaxFormulaDepth));
}

void RaiseFormulaWork() {
  // Read before the reset, so the message names the limit that was passed.
  const int64_t limit = FormulaWorkLimit;
  FormulaWorkLimit = 0;  // the failure's own texts are not charged
  RaiseRange("the formulas of the model need more work than the module allows (" + std::to_string(limit) +
             " characters copied and scanned)");
}

FormulaWorkScope::FormulaWorkScope(int64_t limit) {
  FormulaWork = 0;
  // A limit of 0 counts nothing.
  FormulaWorkLimit = limit;
}

// Zeroing the limit stops all charging once the scope ends.
FormulaWorkScope::~FormulaWorkScope() { FormulaWorkLimit = 0; }

}  // namespace quellar
