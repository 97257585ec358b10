// ResetModuleState: after a loaded model and a failed call, the module is what a freshly
// loaded library is, both as a host sees it and in its tables (the sanitizer build reports
// a compiled formula that the reset drops without releasing).
#include "api/entry.h"
#include "core/state.h"
#include "symbolic/compil.h"
#include "symbolic/text.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;
using namespace qtest;

namespace {

bool AnyFormulaLeft() {
  bool any = false;
  for (const Species& sp : SpeciesList.item) {
    any = any || sp.Max || sp.Der || sp.Tot || sp.FDer;
    for (CompilPtr f : sp.SDer.item) any = any || f;
  }
  for (const Parameter& p : ParameterList.item) any = any || p.Max || p.Condition;
  for (CompilPtr f : BasicData.Res.item) any = any || f;
  return any;
}

}  // namespace

TEST(ResetModuleState, LeavesWhatAFreshLibraryHas) {
  HostModel m;
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", "2.5*D1"}, {"D2", ""}};
  m.parameters = {{1000.0, -1, "1E6", ""}, {3.0, 0, "", "A1/7"}};
  m.outputs = {"A1*F1*F2/D1"};
  m.points = {Point('Y', {1e-3, 2e-3}, {{0.5}}), Point('Y', {2e-3, 2e-3}, {{0.6}})};
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  ASSERT_EQ(Calcul_final(nullptr, m.parameter_block), QUELLAR_RANGE_ERROR);
  ASSERT_NE(std::string(Quellar_LastFailure()), "");
  ASSERT_TRUE(AnyFormulaLeft());
  ASSERT_GT(PoolCount, 1);

  ResetModuleState();

  // What a host sees: no failure recorded, no model to iterate, no point file to delete.
  EXPECT_EQ(std::string(Quellar_LastFailure()), "");
  QuellarFailure info;
  Quellar_LastFailureInfo(&info);
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.entry, QUELLAR_ENTRY_NONE);
  EXPECT_EQ(info.point, 0);
  const CallResult change = m.ChangementParametres();
  EXPECT_EQ(change.code, QUELLAR_RANGE_ERROR);
  EXPECT_NE(change.failure.find("no model"), std::string::npos) << change.failure;
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_TRUE(FileExists(m.file));

  // The tables, the pool and the value cells.
  EXPECT_FALSE(AnyFormulaLeft());
  EXPECT_EQ(BasicData.NEspeces, 0);
  EXPECT_EQ(BasicData.NData, 0);
  EXPECT_EQ(BasicData.NSorties, 0);
  EXPECT_TRUE(BasicData.Result[1].empty());
  EXPECT_TRUE(SpeciesList[1].Total.empty());
  EXPECT_TRUE(SpeciesList[1].Derivative.empty());
  EXPECT_TRUE(ParameterList[2].Equal_to.empty());
  EXPECT_EQ(ParameterList[1].Value, 0);
  EXPECT_EQ(Points[1].Use, 0);
  EXPECT_EQ(Points[2].Free[1], 0);
  EXPECT_EQ(Points[2].Mean[1], 0);
  EXPECT_EQ(Control.Status, 0);
  EXPECT_EQ(Control.SolveTolerance, 0);
  EXPECT_EQ(GrandMean[1], 0);
  EXPECT_TRUE(ModelText.empty());
  EXPECT_EQ(PoolCount, 1);
  for (long k = 1; k <= 30; ++k) EXPECT_EQ(ConstantPool[k], 0) << k;
  for (long k = 1; k <= 12; ++k) EXPECT_EQ(VarF[k], 0) << k;
  EXPECT_EQ(VarA[1], 0);
  EXPECT_EQ(VarD[1], 0);
  EXPECT_FALSE(ModelLoaded);
  EXPECT_FALSE(ModelReady);
}
