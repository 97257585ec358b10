// The one policy of the module's counts of errors: they add up and stop at the bounds of a
// 16-bit integer, never wrapping round and never aborting the call.
#include "core/state.h"
#include "core/status.h"

#include <gtest/gtest.h>

using namespace quellar;

TEST(ErrorCounts, SaturateAtTheBoundsOfSixteenBits) {
  struct Case {
    int16_t count;
    long add;
    int16_t expected;
  } cases[] = {
      {0, 1, 1},
      {32766, 1, 32767},
      {32767, 1, 32767},           // one more than the largest stays the largest
      {32760, 2 * 10001, 32767},   // the Newton iterations of a frozen point added at once
      {1, 100000, 32767},
      {32767, -32767, 0},
      {-32767, -5, -32768},
      {-32768, -1, -32768},
  };
  for (const Case& c : cases) {
    int16_t count = c.count;
    AddSaturating16(count, c.add);
    EXPECT_EQ(count, c.expected) << c.count << " + " << c.add;
    Control.Status = c.count;
    AddStatus(c.add);
    EXPECT_EQ(Control.Status, c.expected) << "Status " << c.count << " + " << c.add;
  }
  Control.Status = 0;
}
