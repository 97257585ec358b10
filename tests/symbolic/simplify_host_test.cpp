// Simplified formulas as a host sees them: the display forms that come back from the
// initialisation, the values the formulas take at the points, and the species equation
// built from the derivative of the model text.
#include "host/test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace qtest;

namespace {

void Describe(HostModel& m, const std::string& model, const std::vector<std::string>& outputs) {
  m.model = model;  // solved by F1 = D1 at every point
  m.species = {{"D1", ""}};
  m.parameters = {{3, -1, "", ""}};
  m.conditions = 1;
  m.outputs = outputs;
  const std::vector<std::vector<double>> observed(outputs.size(), std::vector<double>{0});
  m.points = {Point('Y', {2}, observed, {5}), Point('Y', {4}, observed, {3})};
}

}  // namespace

TEST(SimplifiedTextsThroughTheHost, FormulasKeepTheirValues) {
  // Each of these read back with another value before the rules were mended.
  const std::vector<std::string> outputs = {"A1/F1/P1/F1", "F1*(P1+F1)*F1", "P1/2/4*F1", "Exp(F1*-P1)",
                                            "F1*1/1+P1",   "A1*1/1-F1",     "F1/1/1-A1", "F1/F1^2"};
  const std::vector<std::string> shown = {"A1/P1/F1^2", "F1^2*(P1+F1)", "P1/8*F1", "Exp(-F1*P1)",
                                          "F1+P1",      "A1-F1",        "F1-A1",   "F1^(-1)"};
  HostModel m;
  Describe(m, "(F1^2)^0.5 - D1*Ln(F1)", outputs);  // (F1^2)^0.5 is F1 for F1 > 0
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  for (size_t o = 0; o < shown.size(); ++o) EXPECT_EQ(m.OutputText(static_cast<int>(o + 1)), shown[o]);

  const std::vector<PointRecord> back = m.FilePoints();
  ASSERT_EQ(back.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const double f = k == 0 ? 2 : 4, p = k == 0 ? 5 : 3, a = 3;
    const double expect[] = {a / f / p / f, f * (p + f) * f, p / 8 * f, std::exp(-f * p),
                             f + p,         a - f,           f - a,     1 / f};
    for (int o = 0; o < 8; ++o)
      EXPECT_NEAR(back[k].computed[o], expect[o], 1e-13 * std::fabs(expect[o])) << k << " " << o;
  }
}

TEST(SimplifiedTextsThroughTheHost, PowerOfAFunctionValueIsRefusedInTheDerivative) {
  // The power rule takes the function's argument for the base; the text it writes for
  // Ln(F1)^2 is refused and counted. Written as (Ln(F1))^2 the model loads.
  HostModel refused;
  Describe(refused, "Ln(F1)^2/2 - D1*F1", {"F1"});
  CallResult r = refused.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  EXPECT_NE(refused.Status(), 0);

  HostModel written;
  Describe(written, "(Ln(F1))^2/2 - Ln(D1)*Ln(F1)", {"F1"});  // solved by Ln(F1) = Ln(D1)
  r = written.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(written.Status(), 0);
  const std::vector<PointRecord> back = written.FilePoints();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_NEAR(back[0].computed[0], 2, 1e-9);
  EXPECT_NEAR(back[1].computed[0], 4, 1e-9);
}
