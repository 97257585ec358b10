// The search for the datum of a species over a whole data set: 600 rows answer in a few
// seconds at most, and a total so large that no search could reach the data from it is
// refused at once (issue 14: one row's total at 1e300 made every search run for minutes).
#include "host/fit_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace qtest {
namespace {

// An indicator L (5e-5) binding a metal M 1:1 (K = 2e5), read by its absorbance: 16 points
// of known metal calibrate, then 584 samples whose metal is searched.
double Absorbance(double metal) {
  const double K = 2e5, L0 = 5e-5;
  const double b = 1 + K * (L0 - metal);
  const double free_metal = metal > 0 ? (-b + std::sqrt(b * b + 4 * K * metal)) / (2 * K) : 0;
  const double free_L = L0 / (1 + K * free_metal);
  return 3000 * free_L + 15000 * K * free_metal * free_L;
}

void Calibration(HostModel& m) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(2e5), Param(3000), Param(15000)};
  m.outputs = {"A2*F2 + A3*A1*F1*F2"};
  m.relative_tolerance = 1e-12;
  for (int k = 0; k < 16; ++k) m.points.push_back(Point('Y', {k * 5e-6, 5e-5}, {{Absorbance(k * 5e-6)}}));
  for (int k = 0; k < 584; ++k) {
    const double metal = 1e-6 + 6.9e-5 * k / 583;
    m.points.push_back(Point('1', {0, 5e-5}, {{Absorbance(metal)}}));
  }
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DatumSearch, SixHundredRowsAnswerAndAnUnreachableStartIsRefused) {
  {
    HostModel m;
    Calibration(m);
    const auto start = std::chrono::steady_clock::now();
    CallResult r = m.CalculInitial();
    std::printf("  600 rows, 584 searches: %.2f s\n", Seconds(start));
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_NE(m.AllSolved(), 0);
    const auto back = m.FilePoints();
    EXPECT_NEAR(back[16].data[0] / 1e-6, 1, 1e-6);
    EXPECT_NEAR(back[599].data[0] / 7e-5, 1, 1e-6);
  }
  // One row's total far beyond the others: no search could come down from it to data of
  // the size of the smallest total within its hundred halvings.
  for (double total : {1e17, 1e300}) {
    SCOPED_TRACE(total);
    HostModel m;
    Calibration(m);
    m.points[3].data[0] = total;
    const auto start = std::chrono::steady_clock::now();
    CallResult r = m.CalculInitial();
    std::printf("  a total of %g in one row: refused in %.2f s\n", total, Seconds(start));
    EXPECT_EQ(r.code, QUELLAR_RANGE_ERROR);
    if (kFailureInfoExported) {
      EXPECT_EQ(r.info.point, 17);
    }
    EXPECT_NE(r.failure.find("point 17: range error: the search for the datum of species 1 would start at"),
              std::string::npos)
        << r.failure;
    EXPECT_NE(r.failure.find("(the total at point 4), beyond the reach of 100 halvings from the smallest total of "
                             "the species, 5e-06 at point 2"),
              std::string::npos)
        << r.failure;
  }
  // The farthest start within reach of the smallest total is searched as before. A sample
  // whose datum has been found counts with its total: the smallest becomes the first
  // sample's 1e-6, and the reach 1e-6 times 2^100 times the relative tolerance 1e-12, about
  // 1.27e12.
  HostModel m;
  Calibration(m);
  m.points[3].data[0] = 1.2e12;
  const auto start = std::chrono::steady_clock::now();
  CallResult r = m.CalculInitial();
  std::printf("  a total of 1.2e12 in one row: %.2f s\n", Seconds(start));
  EXPECT_EQ(r.code, 0) << r.failure;
}

}  // namespace
}  // namespace qtest
