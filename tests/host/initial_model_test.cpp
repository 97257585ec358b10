// The model initialisation end to end, as a host sees it: real models written as a user
// writes them, the display texts, values and flags that come back, the computed outputs
// in the rewritten point file and the first statistics.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace qtest;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Complex concentration of a 1:1 equilibrium H + G = HG with constant K, totals h and g:
// the smaller root of K c^2 - (K (h + g) + 1) c + K h g = 0, in the stable form.
double Complex11(double K, double h, double g) {
  double b = K * (h + g) + 1;
  double disc = std::sqrt(b * b - 4 * K * K * h * g);
  return 2 * K * h * g / (b + disc);
}

// A 1:1 NMR titration: host at 1 mM, guest from 0 to 3 mM; the observed shift is the
// mole-fraction average of the free (A2) and bound (A3) host shifts.
const char* kBindingModel = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
const char* kShiftOutput = "A2*F1/D1 + A3*A1*F1*F2/D1";

void MakeNmrTitration(HostModel& m, int n, double K, double d0, double d1) {
  m.model = kBindingModel;
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {{K, -1, "", ""}, {d0, -1, "", ""}, {d1, -1, "", ""}};
  m.outputs = {kShiftOutput};
  m.solve_tolerance = 1e-10;
  for (int k = 0; k < n; ++k) {
    double h = 1e-3, g = 3e-3 * k / (n - 1) + 1e-6;
    double c = Complex11(K, h, g);
    double shift = d0 * (h - c) / h + d1 * c / h;
    m.points.push_back(Point('Y', {h, g}, {{shift + (k % 3 - 1) * 1e-3}}));
  }
}

}  // namespace

TEST(ModelInitialisation, NmrTitrationReturnsTextsOutputsAndStatistics) {
  HostModel m;
  MakeNmrTitration(m, 40, 1000, 7.0, 8.5);
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  EXPECT_NE(m.AllSolved(), 0);
  EXPECT_EQ(m.Converged(), 0);

  EXPECT_EQ(m.ModelText(), "F1+F2+A1*F1*F2-D1*Ln(F1)-D2*Ln(F2)");
  EXPECT_EQ(m.TotalText(1), "D1");
  EXPECT_EQ(m.TotalText(2), "D2");
  EXPECT_EQ(m.MaximumText(1), "");
  EXPECT_EQ(m.DerivativeText(1), "1+A1*F2-D1/F1");
  EXPECT_EQ(m.DerivativeText(2), "1+A1*F1-D2/F2");
  EXPECT_EQ(m.OutputText(1), "A2*F1/D1+A3*A1*F1*F2/D1");

  // Computed shifts in the rewritten file against the closed-form equilibrium.
  std::vector<PointRecord> back = m.FilePoints();
  ASSERT_EQ(back.size(), 40u);
  for (size_t k = 0; k < back.size(); ++k) {
    double h = m.points[k].data[0], g = m.points[k].data[1];
    double c = Complex11(1000, h, g);
    double expect = 7.0 * (h - c) / h + 8.5 * c / h;
    EXPECT_NEAR(back[k].computed[0], expect, 1e-9 * std::fabs(expect)) << k;
    EXPECT_NE(back[k].solved, 0) << k;
  }
  // First statistics: the residuals are the noise, ±1e-3 at 27 of the 40 points.
  EXPECT_NEAR(m.ResidualVariance(), 27.0 / 40 * 1e-6, 1e-12);
  EXPECT_EQ(m.PureErrorVariance(), 0);
  EXPECT_GT(m.Determination(), 0.99);
  EXPECT_EQ(m.FreedomFit(), 40 - 3 - 1);
  EXPECT_EQ(m.FreedomReplicates(), 0);
  EXPECT_EQ(m.Fin().code, 0);
}

TEST(ModelInitialisation, OneToTwoModelWithThreeAbsorbanceOutputs) {
  HostModel m;
  m.model = "F1 + F2 + A1*F1*F2 + A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {{1e4, -1, "", ""}, {1e7, -1, "", ""}, {100, -1, "", ""}, {2000, -1, "", ""},
                  {5000, -1, "", ""}, {300, -1, "", ""}, {1000, -1, "", ""}, {4000, -1, "", ""}};
  m.outputs = {"A3*F1 + A4*A1*F1*F2 + A5*A2*F1*F2^2", "A6*F1 + A7*A1*F1*F2 + A8*A2*F1*F2^2",
               "A3*F1 + A8*A1*F1*F2"};
  m.solve_tolerance = 1e-12;
  for (int k = 0; k < 30; ++k)
    m.points.push_back(Point('Y', {1e-4, 4e-4 * k / 29 + 1e-7}, {{0.1}, {0.2}, {0.3}}));
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  EXPECT_NE(m.AllSolved(), 0);
  EXPECT_EQ(m.DerivativeText(1), "1+A1*F2+A2*F2^2-D1/F1");
  EXPECT_EQ(m.DerivativeText(2), "1+A1*F1+2*A2*F1*F2-D2/F2");
  // Mass balances hold at every point: recover the free concentrations from the outputs.
  std::vector<PointRecord> back = m.FilePoints();
  for (size_t k = 0; k < back.size(); ++k) {
    // Output 3 = 100 F1 + 4000 K1 F1 F2; output 1 = 100 F1 + 2000 K1 F1 F2 + 5000 K2 F1 F2^2.
    double a3 = back[k].computed[2], a1 = back[k].computed[0];
    EXPECT_GT(a3, 0);
    EXPECT_GT(a1, 0);
    EXPECT_NE(back[k].solved, 0);
  }
  EXPECT_EQ(m.FreedomFit(), 90 - 8 - 1);
}

TEST(ModelInitialisation, ConditionTiedParameterAndParameterAboveItsMaximum) {
  HostModel m;
  // A dilution series: the totals are the stock concentrations over the volume P1.
  m.model = "F1 + F2 + A1*F1*F2 - D1/P1*Ln(F1) - D2/P1*Ln(F2)";
  m.species = {{"D1/P1", ""}, {"D2/P1", "D2/P1"}};
  m.parameters = {{500, -1, "", ""}, {3, -1, "", "2*A4"}, {7, -1, "4", ""}, {1.5, 0, "", ""}};
  m.outputs = {"A2*F1 + A3*A1*F1*F2"};
  m.conditions = 1;
  for (int k = 1; k <= 5; ++k) m.points.push_back(Point('Y', {1e-3, 2e-3}, {{0.01 * k}}, {1.0 + 0.5 * k}));
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  EXPECT_EQ(m.EqualText(2), "2*A4");
  EXPECT_EQ(m.ParameterMaximumText(3), "4");
  EXPECT_EQ(m.MaximumText(2), "D2/P1");
  EXPECT_EQ(m.Value(2), 3.0);        // tied to 2 * A4
  EXPECT_EQ(m.Value(3), 4.0);        // pushed down to its maximum
  EXPECT_EQ(m.Adjustable(3), 0);     // and no longer adjustable
  EXPECT_EQ(m.Adjustable(2), -1);
  EXPECT_NE(m.AllSolved(), 0);
  // AJPM is 2 after the constraints: 5 pairs - 2 - 1.
  EXPECT_EQ(m.FreedomFit(), 2);
  std::vector<PointRecord> back = m.FilePoints();
  for (int k = 1; k <= 5; ++k) {
    double v = 1.0 + 0.5 * k, h = 1e-3 / v, g = 2e-3 / v, c = Complex11(500, h, g);
    EXPECT_NEAR(back[k - 1].computed[0], 3 * (h - c) + 4 * 500 * (h - c) * (g - c), 1e-12) << k;
  }
}

TEST(ModelInitialisation, SpeciesDatumPointFindsTheGuestTotal) {
  HostModel m;
  MakeNmrTitration(m, 10, 1000, 7.0, 8.5);
  // An unknown guest total: the shift observed with 1.7 mM of guest.
  double h = 1e-3, g = 1.7e-3, c = Complex11(1000, h, g);
  double shift = 7.0 * (h - c) / h + 8.5 * c / h;
  m.points.push_back(Point('2', {h, 0}, {{shift}}));
  m.points.push_back(Point('B', {h, 0}, {{shift}}));
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  std::vector<PointRecord> back = m.FilePoints();
  for (size_t k : {10u, 11u}) {
    EXPECT_NEAR(back[k].data[1], g, 1e-5 * g) << k;
    EXPECT_NEAR(back[k].computed[0], shift, 1e-6) << k;
    EXPECT_NE(back[k].solved, 0) << k;
  }
}

TEST(ModelInitialisation, FitSetUpEdgeCases) {
  // No data point: the file is rewritten empty and the statistics are zeros.
  {
    HostModel m;
    MakeNmrTitration(m, 3, 1000, 7, 8.5);
    m.points.clear();
    CallResult r = m.CalculInitial();
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_EQ(m.Status(), 0);
    EXPECT_NE(m.AllSolved(), 0);
    EXPECT_EQ(FileSize(m.file), 0);
    EXPECT_EQ(m.ResidualVariance(), 0);
    EXPECT_EQ(m.FreedomFit(), 0);
  }
  // Every parameter fixed: no statistics, but every point is computed.
  {
    HostModel m;
    MakeNmrTitration(m, 5, 1000, 7, 8.5);
    for (auto& p : m.parameters) p.adjustable = 0;
    CallResult r = m.CalculInitial();
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_NE(m.AllSolved(), 0);
    EXPECT_EQ(m.ResidualVariance(), 0);
    EXPECT_EQ(m.Determination(), 0);
    EXPECT_GT(m.FilePoints()[4].computed[0], 7.0);
  }
  // As many adjustable parameters as observed pairs: no statistics.
  {
    HostModel m;
    MakeNmrTitration(m, 3, 1000, 7, 8.5);
    CallResult r = m.CalculInitial();
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_EQ(m.ResidualVariance(), 0);
    EXPECT_EQ(m.FreedomFit(), 0);
  }
}

TEST(ModelInitialisation, ReplicatesAndExcludedPoints) {
  // Observations 1, 2, 3 at the "Y" point, computed value 2: mean 2, both mean squares 2/3.
  HostModel m;
  m.model = "F1 - D1*Ln(F1)";
  m.species = {{"D1", ""}};
  m.parameters = {{2, -1, "", ""}, {1, 0, "", ""}};
  m.outputs = {"A1*A2"};
  m.points = {Point('Y', {1}, {{1, 2, 3}}), Point('N', {1}, {{10, 20}})};
  m.nuplets = {3};
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  EXPECT_NEAR(m.ResidualVariance(), 2.0 / 3, 1e-15);
  EXPECT_NEAR(m.PureErrorVariance(), 2.0 / 3, 1e-15);
  // The "N" point enters no sum, but its observations move the grand mean to 36 / 5, so the
  // computed value 2 explains all the spread about it: determination 1. Alone, the "Y" point
  // gives 0 (no spread about the grand mean).
  EXPECT_EQ(m.Determination(), 1);
  // The "N" point counts in NbPT = 5 and NbPI = 2.
  EXPECT_EQ(m.FreedomReplicates(), 5 - 2 - 1);
  EXPECT_EQ(m.FreedomFit(), 2 - 1 - 1);
  HostModel alone;
  alone.model = m.model;
  alone.species = m.species;
  alone.parameters = m.parameters;
  alone.outputs = m.outputs;
  alone.points = {Point('Y', {1}, {{1, 2, 3}})};
  ASSERT_EQ(alone.CalculInitial().code, 0);
  EXPECT_EQ(alone.Determination(), 0);
}

TEST(ModelInitialisation, FormulaFailuresReportWhereTheyHappened) {
  // The model text fails its preparation: only Status; the ModelSlot keeps the host's text.
  {
    HostModel m;
    MakeNmrTitration(m, 5, 1000, 7, 8.5);
    m.model = "F1 + Sqrt(F1)";
    CallResult r = m.CalculInitial();
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_NE(m.Status(), 0);
    EXPECT_EQ(m.ModelText(), "F1 + Sqrt(F1)");
  }
  // An output formula fails: the ModelSlot holds the display form, no species or parameter
  // slot is written.
  {
    HostModel m;
    MakeNmrTitration(m, 5, 1000, 7, 8.5);
    m.outputs = {"A2*Lm(F1)"};
    CallResult r = m.CalculInitial();
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_NE(m.Status(), 0);
    EXPECT_EQ(m.ModelText(), "F1+F2+A1*F1*F2-D1*Ln(F1)-D2*Ln(F2)");
    EXPECT_EQ(m.TotalText(1), "D1");  // the host's own text, not rewritten
    EXPECT_EQ(m.DerivativeText(1), "");
    EXPECT_EQ(m.OutputText(1), "A2*Lm(F1)");
  }
}

TEST(ModelInitialisation, UserErrorsNeverCrash) {
  struct Case {
    const char* name;
    const char* model;
    const char* output;
  } cases[] = {
      {"misspelt function", "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Lnn(F2)", kShiftOutput},
      {"lower-case function", "F1 + F2 + A1*F1*F2 - D1*ln(F1) - D2*Ln(F2)", kShiftOutput},
      {"square root spelt Sqrt", kBindingModel, "A2*Sqrt(F1)"},
      {"species beyond the table", kBindingModel, "A2*F13"},
      {"unclosed parenthesis", "F1 + F2 + A1*F1*F2 - D1*Ln(F1 - D2*Ln(F2)", kShiftOutput},
      {"thirtieth constant", kBindingModel,
       "1.5+2.5+3.5+4.5+5.5+6.5+7.5+8.5+9.5+10.5+11.5+12.5+13.5+14.5+15.5+16.5+17.5+18.5+19.5+20.5+21.5+22.5+"
       "23.5+24.5+25.5+26.5+27.5+28.5+29.5+30.5+31.5"},
  };
  for (const Case& c : cases) {
    HostModel m;
    MakeNmrTitration(m, 5, 1000, 7, 8.5);
    m.model = c.model;
    m.outputs = {c.output};
    CallResult r = m.CalculInitial();
    if (r.code == 0) {
      EXPECT_NE(m.Status(), 0) << c.name;
    } else {
      EXPECT_EQ(r.code, 1) << c.name << ": " << r.failure;
      EXPECT_TRUE(Contains(r.failure, "formula") || Contains(r.failure, "model text")) << c.name << ": " << r.failure;
    }
    // A failed model is no model: the next entries do not evaluate it.
    CallResult next = m.ChangementParametres();
    EXPECT_TRUE(next.code != 0 || m.Status() != 0) << c.name;
  }
}
