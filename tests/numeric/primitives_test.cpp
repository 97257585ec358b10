// The primitives' solve of a point from inside: Newton from far starts, a new start when Newton
// cannot go on from a point's last solution, and what a solve keeps of a point.
#include "core/state.h"
#include "host/primitives_support.h"
#include "numeric/primitives.h"
#include "platform/fpenv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using qtest::HostModel;
using qtest::Param;
using qtest::Point;
using quellar::Real;

// Two hosts competing for an indicator and a competitor, 30 points (as in the host tests).
void Competition(HostModel& m) {
  m.model =
      "F1 + F2 + F3 + F4 + A1*F1*F2 + A2*F1*F3 + A3*F4*F2 + A4*F4*F3 - D1*Ln(F1) - D2*Ln(F2) - D3*Ln(F3) - "
      "D4*Ln(F4)";
  m.species = {{"D1", ""}, {"D2", ""}, {"D3", ""}, {"D4", ""}};
  m.parameters = {Param(5e4), Param(8e3), Param(2e5), Param(1.5e3)};
  m.outputs = {"F2 + A1*F1*F2", "F3"};
  for (int k = 0; k < 30; ++k) m.points.push_back(Point('Y', {2e-4 * k / 29, 2e-5, 1e-4, 1e-5}, {{1.0}, {0.05}}));
}

// Newton reaches the same solution from starts a million times too large or too small in
// every free value, and in alternate directions, to near the precision of an 80-bit real.
TEST(PrimitiveNewton, ConvergesFromFarStarts) {
  HostModel m;
  Competition(m);
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(Quellar_SolvePoints(1, nullptr), 0);
  quellar::FpScope fp;
  const quellar::ParameterValues a = quellar::Primitives.Values;
  for (long k = 1; k <= 30; ++k) {
    const quellar::PrimitivePoint& p = quellar::PrimitivePoints[k];
    ASSERT_NE(p.Solved, 0) << k;
    for (Real factor : {1e6L, 1e-6L, -1.0L}) {
      quellar::FreeValues free = p.Free;
      for (long s = 1; s <= 4; ++s)
        free[s] = factor > 0 ? free[s] * factor : free[s] * (s % 2 == 0 ? 1e4L : 1e-4L);
      uint16_t pinned = 0;
      ASSERT_TRUE(quellar::NewtonSolvePoint(p, a, free, pinned)) << "point " << k << " factor " << factor;
      for (long s = 1; s <= 4; ++s) {
        if (p.Free[s] == 0) {
          EXPECT_EQ(free[s], 0) << "point " << k << " species " << s;
        } else {
          EXPECT_LT(std::fabs(free[s] - p.Free[s]), 1e-16L * p.Free[s]) << "point " << k << " species " << s;
        }
      }
    }
  }
}

// A point whose last solution is no start for Newton (free values that overflow its
// formulas, that are not numbers, or negative) is solved again from the module's start: the
// same solution as before, and no fault reaches the call.
TEST(PrimitiveNewton, RecoversFromLastSolutionsThatFail) {
  HostModel m;
  Competition(m);
  ASSERT_EQ(m.CalculInitial().code, 0);
  const qtest::Solution good = qtest::Solve(m);
  ASSERT_EQ(good.solved, 30);
  for (Real bad : {1e3000L, std::numeric_limits<Real>::quiet_NaN(), -1.0L}) {
    for (long k = 1; k <= 30; ++k) {
      quellar::PrimitivePoint& p = quellar::PrimitivePoints[k];
      for (long s = 1; s <= 4; ++s) p.Start[s] = bad;
    }
    const qtest::Solution again = qtest::Solve(m);
    ASSERT_EQ(again.code, 0) << again.failure;
    EXPECT_EQ(again.solved, 30);
    for (size_t i = 0; i < good.free.size(); ++i)
      EXPECT_LT(qtest::Relative(again.free[i], good.free[i]), 1e-15) << i << " from " << static_cast<double>(bad);
  }
}

// The primitives take the points' data as read from the point file: the entry points round
// a negative datum to 0 and search the datum of a species-datum point, the primitives keep
// both as they were read; a new Calcul_initial forgets the last solutions.
TEST(PrimitivePoints, KeepTheDataAsReadAndForgetOnANewModel) {
  HostModel m;
  Competition(m);
  m.points[3].data[1] = -1e-5;
  m.points[4].use = '2';
  ASSERT_EQ(m.CalculInitial().code, 0);
  EXPECT_EQ(quellar::Points[4].Data[2], 0) << "rounded by the entry points";
  EXPECT_NE(quellar::Points[5].Data[2], static_cast<Real>(2e-5)) << "searched by the entry points";
  EXPECT_EQ(quellar::PrimitivePoints[4].Data[2], static_cast<Real>(-1e-5));
  EXPECT_EQ(quellar::PrimitivePoints[5].Data[2], static_cast<Real>(2e-5));
  ASSERT_EQ(Quellar_SolvePoints(1, nullptr), 0);
  EXPECT_TRUE(quellar::PrimitivePoints[1].HaveStart);
  EXPECT_EQ(quellar::PrimitivePoints[4].Solved, 0) << "a negative indicator total has no solution";
  // A new model forgets the primitives' solutions: an ordinary point starts from what the entry
  // point's solve of it found, a datum point from nothing.
  ASSERT_EQ(m.CalculInitial().code, 0);
  EXPECT_EQ(quellar::PrimitivePoints[1].Solved, 0);
  ASSERT_TRUE(quellar::PrimitivePoints[1].HaveStart);
  for (long s = 1; s <= quellar::BasicData.NEspeces; ++s)
    EXPECT_EQ(quellar::PrimitivePoints[1].Start[s], quellar::Points[1].Free[s]) << "species " << s;
  EXPECT_FALSE(quellar::PrimitivePoints[5].HaveStart);
}

}  // namespace
