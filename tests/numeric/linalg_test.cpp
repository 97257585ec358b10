#include "numeric/linalg.h"
#include "platform/fpenv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quellar;

namespace {

struct Sys {
  Matrix A{};
  Vector b{};
};

Sys Make2(Real a11, Real a12, Real a21, Real a22, Real b1 = 0, Real b2 = 0) {
  Sys s;
  s.A[1][1] = a11;
  s.A[1][2] = a12;
  s.A[2][1] = a21;
  s.A[2][2] = a22;
  s.b[1] = b1;
  s.b[2] = b2;
  return s;
}

// Fills every entry with a marker so that writes outside what a routine may touch show up.
void Mark(Vector& v) {
  for (long i = 1; i <= kMaxOrder; ++i) v[i] = 777;
}
void Mark(Matrix& m) {
  for (long i = 1; i <= kMaxOrder; ++i) Mark(m[i]);
}

bool SameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

}  // namespace

// Small systems whose solution, status and inverse are known exactly.
TEST(LinearSystem, SmallSystemsTable) {
  FpScope fp;
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  struct Case {
    const char* name;
    long n;
    Sys s;
    int16_t solveStatus;
    Real x1, x2;            // expected solution when solveStatus == 0
    int16_t invStatus;
    Real i11, i12, i21, i22;  // expected inverse when invStatus == 0
  };
  const Case cases[] = {
      {"order 0", 0, Make2(1, 0, 0, 1, 1, 1), 1, 0, 0, 1, 0, 0, 0, 0},
      {"order 1, zero", 1, Make2(0, 0, 0, 0, 4), 2, 0, 0, 2, 0, 0, 0, 0},
      {"order 1, 2x = 4", 1, Make2(2, 0, 0, 0, 4), 0, 2, 0, 0, 0.5L, 0, 0, 0},
      {"order 1, NaN", 1, Make2(nan, 0, 0, 0, 4), 2, 0, 0, 2, 0, 0, 0, 0},
      {"exchange", 2, Make2(0, 1, 1, 0, 2, 3), 0, 3, 2, 0, 0, 1, 1, 0},
      {"singular", 2, Make2(1, 2, 2, 4, 1, 1), 2, 0, 0, 2, 0, 0, 0, 0},
      {"zero column", 2, Make2(0, 1, 0, 1, 1, 1), 2, 0, 0, 2, 0, 0, 0, 0},
      {"NaN on the diagonal", 2, Make2(1, 0, 0, nan, 1, 1), 2, 0, 0, 2, 0, 0, 0, 0},
      {"negative unit pivots", 2, Make2(-1, 0, 0, -1, 3, 4), 0, -3, -4, 0, -1, 0, 0, -1},
      {"diagonal", 2, Make2(2, 0, 0, 4, 1, 1), 0, 0.5L, 0.25L, 0, 0.5L, 0, 0, 0.25L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector x;
    Mark(x);
    int16_t st = -5;
    SolveLinear(c.n, c.s.A, c.s.b, st, x);
    EXPECT_EQ(st, c.solveStatus);
    if (st == 0) {
      EXPECT_EQ(x[1], c.x1);
      if (c.n == 2) {
        EXPECT_EQ(x[2], c.x2);
      }
    } else {
      EXPECT_EQ(x[1], 777);  // x is written only on success
    }
    Matrix inv;
    Mark(inv);
    InvertMatrix(c.n, c.s.A, inv, st);
    EXPECT_EQ(st, c.invStatus);
    if (c.n == 0) {
      EXPECT_EQ(inv[1][1], 777);  // Inv untouched for an empty system
    }
    if (st == 0) {
      EXPECT_EQ(inv[1][1], c.i11);
      if (c.n == 2) {
        EXPECT_EQ(inv[1][2], c.i12);
        EXPECT_EQ(inv[2][1], c.i21);
        EXPECT_EQ(inv[2][2], c.i22);
      }
      EXPECT_EQ(inv[3][3], 0);  // outside the order: cleared
      EXPECT_EQ(inv[30][30], 0);
    }
  }
}

// Of two candidates of equal magnitude the upper row stays the pivot row. The expected
// values are the steps of the elimination written out; the alternative (row 2 as pivot)
// gives different bits for this system, so the test tells the two apart.
TEST(LinearSystem, EqualMagnitudesKeepUpperPivot) {
  FpScope fp;
  const Real p = 1.0L / 3, q = 1.0L / 7, b1 = 1.0L / 11, b2 = 1.0L / 13;
  Sys s = Make2(1, p, -1, q, b1, b2);
  Vector x;
  int16_t st;
  SolveLinear(2, s.A, s.b, st, x);
  ASSERT_EQ(st, 0);
  // Row 1 as pivot: f = 1.
  const Real a22 = q + 1.0L * p, c2 = b2 + 1.0L * b1;
  const Real x2 = c2 / a22, x1 = (b1 - (0 + p * x2)) / 1;
  // Row 2 as pivot: rows exchanged, f = 1.
  const Real a22s = p + 1.0L * q, c2s = b1 + 1.0L * b2;
  const Real x2s = c2s / a22s, x1s = (b2 - (0 + q * x2s)) / -1;
  ASSERT_FALSE(SameBits(x1, x1s) && SameBits(x2, x2s));
  EXPECT_TRUE(SameBits(x[1], x1));
  EXPECT_TRUE(SameBits(x[2], x2));
}

// Entries of magnitude 1e-201: a tiny diagonal entry is replaced by an exchange, and a tiny
// entry below a pivot is left alone (its row is not eliminated).
TEST(LinearSystem, TinyEntries) {
  FpScope fp;
  {
    SCOPED_TRACE("tiny first pivot");
    Sys s = Make2(1e-201L, 1, 1, 1, 1, 2);
    Vector x;
    int16_t st;
    SolveLinear(2, s.A, s.b, st, x);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(x[1], 1);
    EXPECT_EQ(x[2], 1);
    Matrix inv;
    InvertMatrix(2, s.A, inv, st);
    ASSERT_EQ(st, 0);  // without the exchange the pivot would round to a double 0
    EXPECT_NEAR(static_cast<double>(inv[1][1]), -1, 1e-15);
    EXPECT_NEAR(static_cast<double>(inv[1][2]), 1, 1e-15);
    EXPECT_NEAR(static_cast<double>(inv[2][1]), 1, 1e-15);
    EXPECT_NEAR(static_cast<double>(inv[2][2]), 0, 1e-15);
  }
  {
    SCOPED_TRACE("tiny entry below a pivot");
    Sys s = Make2(1e-190L, 1, 1e-201L, 1, 1, 2);
    Vector x;
    int16_t st;
    SolveLinear(2, s.A, s.b, st, x);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(x[2], 2);  // row 2 untouched: eliminating it would give (2 - 1e-11) / (1 - 1e-11)
    EXPECT_EQ(x[1], (1 - (0 + 1 * x[2])) / 1e-190L);
    Sys t = Make2(1, 0, 1e-201L, 1);
    Matrix inv;
    InvertMatrix(2, t.A, inv, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(inv[2][1], 0);
    EXPECT_EQ(inv[2][2], 1);
  }
}

// The inverter rounds its pivot and its factors to 64-bit doubles; the order-1 inverse
// divides in 80 bits.
TEST(LinearSystem, InverterRoundsPivotAndFactorsToDouble) {
  FpScope fp;
  const Real onePlus = 1 + std::ldexp(1.0L, -60);  // 80-bit; rounds to 1.0 as a double
  int16_t st;
  Matrix inv;
  Sys s = Make2(onePlus, 0, 0, 1);
  InvertMatrix(2, s.A, inv, st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(inv[1][1], 1);  // row 1 divided by the double 1.0
  InvertMatrix(1, s.A, inv, st);
  EXPECT_EQ(inv[1][1], 1 / onePlus);
  EXPECT_NE(inv[1][1], 1);

  Sys t = Make2(1, 0, 1.0L / 3, 1);
  InvertMatrix(2, t.A, inv, st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(inv[2][1], static_cast<Real>(static_cast<double>(-(1.0L / 3))));
  EXPECT_NE(inv[2][1], -(1.0L / 3));
}

// Full-size systems: the solution satisfies the system, the inverse is an inverse, and
// neither routine changes the caller's matrix or vector.
TEST(LinearSystem, OrderThirtyAndCallerDataUnchanged) {
  FpScope fp;
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(-1, 1);
  Sys s;
  for (long i = 1; i <= 30; ++i) {
    for (long j = 1; j <= 30; ++j) s.A[i][j] = u(rng);
    s.A[i][i] += 3;
    s.b[i] = u(rng);
  }
  const Sys before = s;
  Vector x;
  int16_t st;
  SolveLinear(30, s.A, s.b, st, x);
  ASSERT_EQ(st, 0);
  for (long i = 1; i <= 30; ++i) {
    Real r = -s.b[i];
    for (long j = 1; j <= 30; ++j) r += s.A[i][j] * x[j];
    EXPECT_LT(std::fabs(r), 1e-16L) << i;
  }
  Matrix inv;
  InvertMatrix(30, s.A, inv, st);
  ASSERT_EQ(st, 0);
  for (long i = 1; i <= 30; ++i)
    for (long j = 1; j <= 30; ++j) {
      Real r = 0;
      for (long m = 1; m <= 30; ++m) r += s.A[i][m] * inv[m][j];
      EXPECT_NEAR(static_cast<double>(r), i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
    }
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

TEST(LinearSystem, OrderAboveThirtyIsRangeError) {
  FpScope fp;
  Sys s;
  Vector x;
  Matrix inv;
  int16_t st;
  for (long n : {31L, 32767L}) {
    try {
      SolveLinear(n, s.A, s.b, st, x);
      FAIL();
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, kRangeError);
    }
    try {
      InvertMatrix(n, s.A, inv, st);
      FAIL();
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, kRangeError);
    }
  }
}

// A pivot just above the threshold is accepted; the division that overflows is a fault.
TEST(LinearSystem, OverflowingDivisionIsFloatingPointFault) {
  FpScope fp;
  Sys s = Make2(2e-200L, 0, 0, 1, 1e4800L, 1);
  Vector x;
  int16_t st;
  try {
    SolveLinear(1, s.A, s.b, st, x);
    FAIL();
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kFloatingPoint);
  }
}

TEST(LinearSystem, AllNonNegative) {
  FpScope fp;
  Vector v{};
  v[1] = 0;
  v[2] = 3;
  v[3] = -0.5L;
  EXPECT_TRUE(AllNonNegative(0, v));
  EXPECT_TRUE(AllNonNegative(2, v));
  EXPECT_FALSE(AllNonNegative(3, v));
  v[3] = std::numeric_limits<Real>::quiet_NaN();
  EXPECT_TRUE(AllNonNegative(3, v));  // not a number counts as non-negative
  v[3] = -0.0L;
  EXPECT_TRUE(AllNonNegative(3, v));

  // Beyond 30 the scan fails when it reaches entry 31, not before.
  EXPECT_THROW(AllNonNegative(31, v), Abort);
  v[2] = -1;
  EXPECT_FALSE(AllNonNegative(31, v));
  for (long n : {-1L, 256L}) {
    try {
      AllNonNegative(n, v);
      FAIL() << n;
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, kRangeError);
    }
  }
}
