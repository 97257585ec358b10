// A host whose process writes numbers with a decimal comma gets from the module exactly what
// a host in the "C" locale gets: the same texts (with "." in their numbers), the same values,
// the same point file.
#include "host/comma_locale.h"
#include "host/fit_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qtest {
namespace {

struct Seen {
  std::vector<std::string> texts;
  std::vector<double> values;
  std::vector<PointRecord> file;
};

// A fit whose formulas hold decimal constants (read by the module) and whose display forms
// hold numbers (written by it); an output slot holding a double (read as text).
Seen FitAndLook() {
  HostModel m;
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", "2.5E-2"}};
  m.parameters = {Param(100.5), Param(7.25), Param(8.1, -1, "9.75"), Param(0, 0, "", "A3 - 0.125")};
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1 + 1.5e-3*A4", "0.5*F2"};
  for (int k = 1; k <= 10; ++k)
    m.points.push_back(Point('Y', {0.004, 0.002 * k}, {{7.2 + 0.1 * k + 0.003 * (k % 3)}, {0.001 * k}}));
  Seen seen;
  FitRun run = RunFit(m, 4);
  EXPECT_EQ(run.final_code, 0) << run.failure;
  seen.texts = {m.ModelText(), m.OutputText(1), m.OutputText(2), m.MaximumText(2), m.TotalText(1),
                m.DerivativeText(1), m.DerivativeText(2), m.ParameterMaximumText(3), m.EqualText(4)};
  seen.values = {m.ResidualVariance(), m.PureErrorVariance(), m.Determination()};
  for (int p = 1; p <= 4; ++p) {
    seen.values.push_back(m.Value(p));
    seen.values.push_back(m.SD(p));
  }
  seen.file = m.FilePoints();
  EXPECT_EQ(m.Fin().code, 0);
  return seen;
}

}  // namespace

TEST(HostLocale, DecimalCommaChangesNothing) {
  const Seen plain = FitAndLook();
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << comma.why_not();
  const Seen seen = FitAndLook();
  EXPECT_EQ(seen.texts, plain.texts);
  for (const std::string& t : seen.texts) EXPECT_EQ(t.find(','), std::string::npos) << t;
  EXPECT_NE(seen.texts[3].find("0.025"), std::string::npos) << seen.texts[3];
  EXPECT_EQ(seen.values, plain.values);
  ASSERT_EQ(seen.file.size(), plain.file.size());
  for (size_t k = 0; k < seen.file.size(); ++k) {
    EXPECT_EQ(EncodePoint(seen.file[k]), EncodePoint(plain.file[k])) << "point " << k + 1;
  }
}

}  // namespace qtest
