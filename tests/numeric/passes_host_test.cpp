// The passes over all points as a host sees them through Calcul_initial: the datum search
// of a species-datum point, a point of no kind, a point that cannot be solved and a
// floating-point fault inside a residual.
#include "host/test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace qtest;

namespace {

const char* kBindingModel = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";

}  // namespace

TEST(PassesThroughHost, DatumPointAndPointOfNoKind) {
  const double K = 1e6, T2 = 1e-3, target = 4e-4;
  HostModel m;
  m.model = kBindingModel;
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {{K, -1, "", ""}};
  m.outputs = {"A1*F1*F2"};
  m.solve_tolerance = 1e-14;
  m.relative_tolerance = 1e-12;
  m.points = {Point('Y', {1e-3, T2}, {{5e-4}}), Point('Y', {2e-3, T2}, {{7e-4}}),
              Point('1', {0, T2}, {{target}}), Point('Q', {1e-3, T2}, {{5e-4}}),
              Point('B', {0, T2}, {{2e-3}})};  // above what a total of 2e-3 can give
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  EXPECT_EQ(m.Status(), 0);
  EXPECT_EQ(m.AllSolved(), 0);  // the last datum point fails

  std::vector<PointRecord> back = m.FilePoints();
  ASSERT_EQ(back.size(), 5u);
  const double expected = target + target / (K * (T2 - target));
  EXPECT_NEAR(back[2].data[0] / expected, 1, 1e-10);
  EXPECT_NEAR(back[2].computed[0] / target, 1, 1e-9);
  EXPECT_NE(back[2].solved, 0);
  EXPECT_EQ(back[3].computed[0], 0);  // no kind: output 0, not solved
  EXPECT_EQ(back[3].solved, 0);
  EXPECT_EQ(back[4].data[1 - 1], 0);  // "B" searched species 2: its datum is set to 0
  EXPECT_EQ(back[4].data[2 - 1], 0);
  EXPECT_EQ(back[4].computed[0], 0);
  EXPECT_EQ(back[4].solved, 0);
  for (int k = 0; k < 2; ++k) EXPECT_NE(back[k].solved, 0) << k;
  EXPECT_EQ(m.Fin().code, 0);
}

// A datum that is not a number is refused before any point is solved: the call fails and
// names the point (issue 14; it used to complete with the point unsolved).
TEST(PassesThroughHost, PointWithDatumNotANumberIsRefused) {
  HostModel m;
  m.model = kBindingModel;
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {{1e4, -1, "", ""}};
  m.outputs = {"A1*F1*F2"};
  m.points = {Point('Y', {1e-3, 1e-3}, {{5e-4}}),
              Point('Y', {std::numeric_limits<double>::quiet_NaN(), 1e-3}, {{5e-4}})};
  CallResult r = m.CalculInitial();
  EXPECT_EQ(r.code, QUELLAR_RANGE_ERROR);
  if (kFailureInfoExported) {
    EXPECT_EQ(r.info.point, 2);
  }
  EXPECT_NE(r.failure.find("datum D1 is not a number"), std::string::npos) << r.failure;
}

// An overflow in a residual formula is a failed call with the floating-point code.
TEST(PassesThroughHost, OverflowInResidualIsFailedCall) {
  HostModel m;
  m.model = "F1 + F1^20 - D1*Ln(F1)";
  m.species = {{"D1", ""}};
  m.outputs = {"F1"};
  m.points = {Point('Y', {1e300}, {{1}})};
  CallResult r = m.CalculInitial();
  EXPECT_EQ(r.code, 3) << r.failure;
  EXPECT_NE(r.failure.find("point 1"), std::string::npos) << r.failure;
  m.Fin();
}
