// Fin's release of the compiled formulas: every formula of the tables goes back, also those
// beyond the current counts (the sanitizer build reports any block left behind).
#include "api/entry.h"
#include "core/state.h"
#include "symbolic/compil.h"
#include "test_host.h"

#include <gtest/gtest.h>

using namespace quellar;

namespace {

// Gives a compiled-formula block to a selection of fields, some beyond the counts.
void GiveFormulas() {
  BasicData.NEspeces = 2;
  BasicData.NAjustables = 1;
  BasicData.NSorties = 1;
  for (long s : {1L, 2L, 12L}) {
    Species& sp = SpeciesList[s];
    sp.Max = NewCompil();
    sp.Der = NewCompil();
    sp.Tot = NewCompil();
    sp.FDer = NewCompil();
    sp.SDer[1] = NewCompil();
    sp.SDer[12] = NewCompil();
  }
  for (long p : {1L, 30L}) {
    ParameterList[p].Max = NewCompil();
    ParameterList[p].Condition = NewCompil();
  }
  BasicData.Res[1] = NewCompil();
  BasicData.Res[12] = NewCompil();
}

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

TEST(Fin, ReleasesEveryCompiledFormulaOnlyWhenStatusIsZero) {
  qtest::HostModel m;
  GiveFormulas();

  m.Set<int16_t>(QR_STATUS, 1);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_TRUE(AnyFormulaLeft());

  // Counts left outside the tables by a failed call do not stop the release.
  BasicData.NEspeces = 13;
  BasicData.NSorties = 255;
  m.Set<int16_t>(QR_STATUS, 0);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(AnyFormulaLeft());
  EXPECT_EQ(m.Fin().code, 0);  // a second Fin finds nothing to release
}
