// Several models in one loaded module, one after the other: what a host sees of a model
// does not depend on the models that came before it.
#include "host/fit_support.h"

#include <string>

#include <gtest/gtest.h>

namespace qtest {
namespace {

// A 1:1 titration of 12 points and one more point whose selection code is `last`.
void TitrationWithLastPoint(HostModel& m, char last) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(100), Param(7.0), Param(8.1), Param(0.25, 0)};
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1 + A4"};
  for (int k = 1; k <= 12; ++k) m.points.push_back(Point('Y', {0.004, 0.005 * k}, {{7.2 + 0.1 * k}}));
  m.points.push_back(Point(last, {0.004, 0.03}, {{8.0}}));
}

// The point of no kind of the second model is never solved: its verdict is false and its
// outputs come from free values 0, as in the first model after loading, whatever the
// first model solved at the same place in the table.
TEST(ModelSuccession, PointOfNoKindKeepsNothingOfTheModelBefore) {
  {
    HostModel first;
    TitrationWithLastPoint(first, 'Y');
    FitRun run = RunFit(first, 3);
    ASSERT_EQ(run.final_code, 0) << run.failure;
    ASSERT_NE(first.FilePoints()[12].solved, 0);
    ASSERT_EQ(first.Fin().code, 0);
  }
  HostModel second;
  TitrationWithLastPoint(second, 'X');
  ASSERT_EQ(second.CalculInitial().code, 0);
  ASSERT_EQ(second.Status(), 0);
  EXPECT_EQ(second.FilePoints()[12].solved, 0);
  second.Set<int16_t>(QR_ITERATE, -1);
  ASSERT_EQ(second.ChangementParametres().code, 0);
  EXPECT_EQ(second.FilePoints()[12].computed[0], 0.25) << "from its free values, which are 0";
  EXPECT_EQ(second.FilePoints()[12].solved, 0);
  ASSERT_EQ(second.CalculFinal().code, 0);
  EXPECT_EQ(second.AllSolved(), 0);
  EXPECT_EQ(second.FilePoints()[12].solved, 0);
}

}  // namespace
}  // namespace qtest

namespace qtest {
namespace {

// A Calcul_initial that fails, even before it reads a block, ends the model before it:
// the next Changement_parametres and Calcul_final find no model to work on.
TEST(ModelSuccession, RefusedInitialisationLeavesNoModel) {
  HostModel m;
  TitrationWithLastPoint(m, 'Y');
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  EXPECT_EQ(Calcul_initial(&m.model_slot, m.record, m.species_block, nullptr), 1);
  m.Set<int16_t>(QR_ITERATE, -1);
  CallResult r = m.ChangementParametres();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.failure.find("no model"), std::string::npos) << r.failure;
  r = m.CalculFinal();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.failure.find("no model"), std::string::npos) << r.failure;
}

}  // namespace
}  // namespace qtest
