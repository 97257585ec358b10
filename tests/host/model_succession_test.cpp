// Several models in one loaded module, one after the other: what a host sees of a model
// does not depend on the models that came before it.
#include "api/entry.h"
#include "host/fit_support.h"
#include "host/host_view.h"


#include <filesystem>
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

namespace qtest {
namespace {

// Model i of a long-lived host's succession: a 1:1 titration whose texts hold numbers of
// their own (five new constants for the pool in every model) and a parameter maximum that
// names a parameter (evaluated once, before any value is loaded).
void NumberedModel(HostModel& m, int i) {
  const std::string n = std::to_string(i);
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1*1." + n, "D1*2." + n}, {"D2", ""}};
  m.parameters = {Param(100.0 + i), Param(7.0), Param(1050.0, -1, "1000." + n + " + A1"), Param(0.5, 0, "", "A2/3." + n)};
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1 + A4*4." + n};
  for (int k = 1; k <= 8; ++k) m.points.push_back(Point('Y', {0.004, 0.001 * k}, {{7.2 + 0.1 * k + 0.01 * i}}));
}

// A hundred models, one after the other, in one loaded library (a long-lived host) give
// what each gives in a freshly loaded library: the same texts, values and points. The
// constants of a model go with it, and so do the values its cells held.
TEST(ModelSuccession, HundredModelsInOneLibraryGiveWhatAFreshLibraryGives) {
  HostModel scratch;
  const std::filesystem::path copy = std::filesystem::path(scratch.dir) / "long-lived.so";
  std::filesystem::copy_file(LibraryPath(), copy);
  LoadedLibrary library(copy.string());
  for (int i = 1; i <= 100; ++i) {
    SCOPED_TRACE(i);
    quellar::ResetModuleState();
    HostModel fresh;
    NumberedModel(fresh, i);
    const std::string want = HostView(fresh, fresh.CalculInitial());
    ASSERT_NE(want.find("code 0 "), std::string::npos) << want;
    ASSERT_NE(want.find("status 0 "), std::string::npos) << want;

    HostModel longLived;
    longLived.entries = library.entries();
    NumberedModel(longLived, i);
    ExpectSameView(HostView(longLived, longLived.CalculInitial()), want, "model " + std::to_string(i));
    ASSERT_EQ(longLived.Fin().code, 0);
  }
  EXPECT_TRUE(library.Unload());
}

// A formula may name only the parameters, species and conditions of its own model. A name
// beyond them is a fault of the formula, counted in Status, whatever an earlier model left
// in the cell it would read (issue 14: A3 read 0, then 1000, then -5 in three models).
TEST(ModelSuccession, NameBeyondTheModelsCountsIsAFormulaError) {
  {
    HostModel larger;  // four parameters, three species, a condition: every cell is filled
    larger.model = "F1 + F2 + F3 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2) - D3*Ln(F3)";
    larger.species = {{"D1", ""}, {"D2", ""}, {"D3", ""}};
    larger.parameters = {Param(100), Param(7), Param(8), Param(1000)};
    larger.conditions = 1;
    larger.outputs = {"A2*F1/D1 + A4*P1 + F3"};
    larger.points = {Point('Y', {0.004, 0.002, 0.001}, {{7.5}}, {2.0}), Point('Y', {0.004, 0.004, 0.001}, {{7.7}}, {2.0})};
    ASSERT_EQ(larger.CalculInitial().code, 0);
    ASSERT_EQ(larger.Status(), 0);
  }
  struct Case {
    const char* where;
    const char* model;
    const char* total2;
    const char* output;
    const char* tie;
  };
  const char* kModel = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  const char* kOutput = "A2*F1/D1 + A3";
  const Case cases[] = {
      {"parameter beyond NAjustables", kModel, "D2", "A2*F1/D1 + A4", ""},
      {"parameter beyond the table", kModel, "D2", "A2*F1/D1 + A31", ""},
      {"free variable beyond NEspeces", kModel, "D2", "A2*F3/D1", ""},
      {"datum beyond NEspeces", kModel, "D2", "A2*D3", ""},
      {"condition beyond NParametres", kModel, "D2", "A2*P1", ""},
      {"total of a species beyond NEspeces", kModel, "D2", "Tt(5)", ""},
      {"total of species 0", kModel, "D2", "Tt(0)", ""},
      {"list of a species beyond NEspeces", kModel, "D2", "Bd(3)", ""},
      {"free variable cleared beyond NEspeces", kModel, "D2", "Bd(1,3)", ""},
      {"parameter cleared beyond NAjustables", kModel, "D2", "Ns(1,4)", ""},
      {"model text", "F1 + F2 + A4*F1*F2 - D1*Ln(F1) - D2*Ln(F2)", "D2", kOutput, ""},
      {"species total", kModel, "D2 + D3", kOutput, ""},
      {"tie", kModel, "D2", kOutput, "A5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    HostModel m;
    m.model = c.model;
    m.species = {{"D1", ""}, {c.total2, ""}};
    m.parameters = {Param(100), Param(7), Param(8, c.tie[0] ? 0 : -1, "", c.tie)};
    m.outputs = {c.output};
    m.points = {Point('Y', {0.004, 0.002}, {{7.5}}), Point('Y', {0.004, 0.004}, {{7.7}})};
    CallResult r = m.CalculInitial();
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_GT(m.Status(), 0);
  }
  // Within the counts, the same names are read.
  HostModel m;
  m.model = kModel;
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(100), Param(7), Param(8)};
  m.outputs = {"A2*F1/D1 + A3 + Tt(2) - Bd(1,2) + Ns(2,1)"};
  m.points = {Point('Y', {0.004, 0.002}, {{7.5}}), Point('Y', {0.004, 0.004}, {{7.7}})};
  ASSERT_EQ(m.CalculInitial().code, 0);
  EXPECT_EQ(m.Status(), 0);
}

}  // namespace
}  // namespace qtest
