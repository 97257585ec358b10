/*
 * Tests the bounded tables, the narrowing and checked counters, the constant pool, the parenthesis
 * and blank routines and the fault check, mostly by expecting an Abort or an exact value.
 */
#include "core/state.h"
#include "platform/fpenv.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

using namespace quellar;

TEST(Table, IndexOutsideBoundsIsRangeError) {
  Table<int, 1, 12> t{};
  t[1] = 5;
  t[12] = 7;
  EXPECT_EQ(t[1] + t[12], 12);
  // Each of 0, 13 and -1 lies outside 1..12, so each read must throw.
  for (long bad : {0L, 13L, -1L}) {
    try {
      (void)t[bad];
      FAIL() << bad;
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, kRangeError);
    }
  }
}

TEST(Table, NarrowingAndCounters) {
  EXPECT_EQ(NarrowTo8(255, "x"), 255);
  EXPECT_THROW(NarrowTo8(256, "x"), Abort);
  EXPECT_THROW(NarrowTo8(-1, "x"), Abort);
  EXPECT_EQ(AddChecked16(32766, 1, "n"), 32767);
  try {
    AddChecked16(32767, 1, "n");
    FAIL();
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kIntegerOverflow);
  }
  // 32760 plus 20002 would pass 32767, and the status is expected to stop at 32767.
  Control.Status = 32760;
  AddStatus(2 * 10001);
  EXPECT_EQ(Control.Status, 32767);
}

TEST(ConstantPool, NamesAndSharing) {
  ResetConstantPool();
  EXPECT_EQ(PoolConstant(2.5L), u"Ca");
  EXPECT_EQ(PoolConstant(3.0L), u"Cb");
  EXPECT_EQ(PoolConstant(2.5L), u"Ca");
  EXPECT_EQ(PoolCount, 3);
  EXPECT_EQ(ConstantPool[3], 0.0L);
  EXPECT_EQ(PoolConstant(0.0L), u"Cc");
  // -0.0 compares equal to 0.0, so it gets the same name.
  EXPECT_EQ(PoolConstant(-0.0L), u"Cc");
  EXPECT_EQ(PooledValue(u"Xb"), 3.0L);
}

TEST(ConstantPool, TwentyNineValuesThenRangeError) {
  ResetConstantPool();
  for (int n = 1; n <= 29; ++n) {
    Text name = PoolConstant(static_cast<Real>(n) + 0.5L);
    // The n-th new value is named by character 96+n, so the first is Ca.
    EXPECT_EQ(name[1], static_cast<char16_t>(96 + n));
  }
  EXPECT_THROW(PoolConstant(1000.0L), Abort);
  ResetConstantPool();
  Real nan = std::numeric_limits<Real>::quiet_NaN();
  // A NaN never equals itself, so each one takes a new name.
  EXPECT_EQ(PoolConstant(nan), u"Ca");
  EXPECT_EQ(PoolConstant(nan), u"Cb");
}

TEST(TextRoutines, MatchParenInnerTextStripBlanks) {
  Text t = u"+(Fa*(Fb+Fc))+Fd";
  EXPECT_EQ(MatchParen(t, 2), 13);
  EXPECT_EQ(MatchParen(t, 6), 12);
  bool found = true;
  // Position 1 holds '+', not a parenthesis, so nothing is found and the start comes back.
  EXPECT_EQ(MatchParen(t, 1, &found), 1);
  EXPECT_FALSE(found);
  long close = 0;
  EXPECT_EQ(InnerText(u"+Ex(Fa)", 4, close), u"Fa");
  EXPECT_EQ(close, 7);
  EXPECT_THROW(MatchParen(u"+(Fa", 2), Abort);
  EXPECT_THROW(MatchParen(u"+Fa", 9), Abort);
  Text s = u"+ Fa *  Ca ";
  StripBlanks(s);
  EXPECT_EQ(s, u"+Fa*Ca");
}

TEST(FpEnv, FaultsAreDetectedFromFlags) {
  FpScope scope;
  // Squaring it overflows to infinity and raises the overflow flag, so CheckFaults throws.
  volatile Real big = 1e4000L;
  volatile Real r = big * big;
  (void)r;
  EXPECT_THROW(CheckFaults("test"), Abort);
  volatile Real nan = std::numeric_limits<Real>::quiet_NaN();
  // Multiplying a quiet NaN raises no flag, so no fault is reported.
  volatile Real q = nan * 2;
  (void)q;
  EXPECT_NO_THROW(CheckFaults("test"));
}
