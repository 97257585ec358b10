// Context on an aborting failure: every context it passes puts its label in front of the
// message, outermost first; the innermost context that knows the formula or the point gives
// it; a completed body returns its value untouched.
#include "core/failure.h"

#include "quellar.h"

#include <gtest/gtest.h>

#include <new>

using namespace quellar;

TEST(FailureContext, LabelsStackAndTheInnermostNumbersWin) {
  try {
    WithContext(FormulaContext(QUELLAR_FORMULA_MODEL, 0, "model text"), [] {
      WithContext(FormulaContext(QUELLAR_FORMULA_OUTPUT, 2, "output formula 2 \"A1*\""), [] {
        WithContext(PointContext(7), [] { RaiseRange("index 13 outside 1..12"); });
      });
    });
    FAIL() << "no failure";
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kRangeError);
    EXPECT_EQ(a.message, "model text: output formula 2 \"A1*\": point 7: range error: index 13 outside 1..12");
    EXPECT_EQ(a.formula, QUELLAR_FORMULA_OUTPUT);
    EXPECT_EQ(a.formula_index, 2);
    EXPECT_EQ(a.point, 7);
  }
  // A label alone (a host slot) names without numbers.
  try {
    WithContext({"OutputText[1]"}, [] { RaiseRange("VARIANT type code 9 cannot be read as text"); });
  } catch (const Abort& a) {
    EXPECT_EQ(a.message, "OutputText[1]: range error: VARIANT type code 9 cannot be read as text");
    EXPECT_EQ(a.formula, 0);
    EXPECT_EQ(a.point, 0);
  }
  EXPECT_EQ(WithContext(PointContext(1), [] { return 42; }), 42);
  EXPECT_THROW(WithContext(PointContext(1), [] { throw std::bad_alloc(); }), std::bad_alloc);
}
