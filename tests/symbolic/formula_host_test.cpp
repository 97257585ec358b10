// Formula texts as a host sees them: the display forms that come back from the
// initialisation, the values that the formulas take at the points, and the display forms
// given back to the module as the host's next formulas.
#include "host/test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace qtest;

namespace {

void Describe(HostModel& m, const std::string& model, const std::vector<std::string>& outputs) {
  m.model = model;  // F1 = D1 at every point
  m.species = {{"D1", ""}};
  m.parameters = {{3, -1, "", ""}};
  m.conditions = 1;
  m.outputs = outputs;
  const std::vector<std::vector<double>> observed(outputs.size(), std::vector<double>{0});
  m.points = {Point('Y', {2}, observed, {2}), Point('Y', {4}, observed, {3})};
}

}  // namespace

TEST(FormulaTextsThroughTheHost, DisplayFormsKeepTheirValues) {
  const std::vector<std::string> outputs = {"-2^2*A1*F1/D1",
                                            "(-2)^2 * A1",
                                            "A1-10^P1",
                                            "12345.678*A1 + 0.0001*F1",
                                            "Log10(F1)*Exp(-P1)+Srt(P1)*Edc(F1)",
                                            "F1^-2 + A1^(-0.5)"};
  const std::vector<std::string> shown = {"-2^2*A1*F1/D1",
                                          "(-2)^2*A1",
                                          "A1-10^P1",
                                          "1.2345678E+4*A1+1.E-4*F1",
                                          "Log10(F1)*Exp(-P1)+Srt(P1)*Edc(F1)",
                                          "F1^(-2)+A1^(-0.5)"};
  HostModel m;
  Describe(m, "F1 - D1*Ln(F1)", outputs);
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  EXPECT_EQ(m.ModelText(), "F1-D1*Ln(F1)");
  for (size_t o = 0; o < shown.size(); ++o) EXPECT_EQ(m.OutputText(static_cast<int>(o + 1)), shown[o]);

  const std::vector<PointRecord> back = m.FilePoints();
  ASSERT_EQ(back.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const double f = k == 0 ? 2 : 4, p = k == 0 ? 2 : 3;
    const double expect[] = {-12,
                             12,
                             3 - std::pow(10.0, p),
                             12345.678 * 3 + 0.0001 * f,
                             std::log10(f) * std::exp(-p) + std::sqrt(p) * std::pow(10.0, f),
                             1 / (f * f) + 1 / std::sqrt(3.0)};
    for (int o = 0; o < 6; ++o) EXPECT_NEAR(back[k].computed[o], expect[o], 1e-13 * std::fabs(expect[o])) << k << " " << o;
  }

  // The host gives the display forms back as its formulas: the same values come out.
  HostModel again;
  Describe(again, m.ModelText(), shown);
  r = again.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(again.Status(), 0);
  for (size_t o = 0; o < shown.size(); ++o) EXPECT_EQ(again.OutputText(static_cast<int>(o + 1)), shown[o]);
  const std::vector<PointRecord> back2 = again.FilePoints();
  for (int k = 0; k < 2; ++k)
    for (int o = 0; o < 6; ++o) EXPECT_EQ(back2[k].computed[o], back[k].computed[o]) << k << " " << o;
}

TEST(FormulaTextsThroughTheHost, NumberBeyondTheRangeOfRealsIsFailedCall) {
  HostModel m;
  Describe(m, "F1 - D1*Ln(F1)", {"A1*1E5000"});
  CallResult r = m.CalculInitial();
  EXPECT_EQ(r.code, 3) << r.failure;
}
