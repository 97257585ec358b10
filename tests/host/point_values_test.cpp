// Values that are not finite numbers, where a host passes numbers: the call fails and names
// the point and the field, instead of completing with statistics that are not numbers.
#include "host/fit_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace qtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 1:1 titration of five points, with a condition, two replicates and a species-datum point.
void Titration(HostModel& m) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(1000), Param(7.0), Param(8.0)};
  m.conditions = 1;
  m.outputs = {"(A2*F1/D1 + A3*A1*F1*F2/D1)*P1"};
  m.nuplets = {2};
  for (int k = 1; k <= 4; ++k) m.points.push_back(Point('Y', {0.004, 0.001 * k}, {{7.2 + 0.1 * k, 7.25 + 0.1 * k}}, {1.0}));
  m.points.push_back(Point('2', {0.004, 0.0}, {{7.4}}, {1.0}));
}

TEST(PointValues, NonFiniteValueIsAFailedCallNamingThePointAndTheField) {
  struct Case {
    const char* what;
    std::function<void(HostModel&)> spoil;
    const char* message;
    int point;
  };
  const Case cases[] = {
      {"observation NaN", [](HostModel& m) { m.points[2].replicate[0][1] = kNaN; }, "point 3: range error: observation 2 of output 1 is not a number", 3},
      {"observation infinite", [](HostModel& m) { m.points[0].replicate[0][0] = -kInf; }, "point 1: range error: observation 1 of output 1 is infinite", 1},
      {"datum NaN", [](HostModel& m) { m.points[1].data[1] = kNaN; }, "point 2: range error: datum D2 is not a number", 2},
      {"datum of a species-datum point, other than the one searched", [](HostModel& m) { m.points[4].data[0] = kInf; },
       "point 5: range error: datum D1 is infinite", 5},
      {"condition", [](HostModel& m) { m.points[3].conditions[0] = kNaN; }, "point 4: range error: condition P1 is not a number", 4},
      {"parameter value", [](HostModel& m) { m.parameters[1].value = kNaN; }, "range error: Value[2] is not a number", 0},
      {"setting", [](HostModel& m) { m.weight_exponent = kInf; }, "range error: WeightExponent is infinite", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostModel m;
    Titration(m);
    c.spoil(m);
    CallResult r = m.CalculInitial();
    EXPECT_EQ(r.code, QUELLAR_RANGE_ERROR);
    EXPECT_NE(r.failure.find(c.message), std::string::npos) << r.failure;
    if (kFailureInfoExported) {
      EXPECT_EQ(r.info.point, c.point);
    }
  }
  // The datum that a species-datum point searches is overwritten by the search: whatever the
  // file holds there is no fault, and the statistics are numbers.
  HostModel m;
  Titration(m);
  m.points[4].data[1] = kNaN;
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  EXPECT_TRUE(std::isfinite(m.ResidualVariance()));
  EXPECT_TRUE(std::isfinite(m.FilePoints()[4].data[1]));
}

}  // namespace
}  // namespace qtest
