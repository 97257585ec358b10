// Compiled formulas as a host sees them: a list function and a power in an output, a
// refused formula counted in Status, and a floating-point fault during evaluation that
// ends the call as a failed one.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace qtest;

namespace {

// A 1:1 binding model with two points; outputs as given.
void MakeBinding(HostModel& m, std::vector<std::string> outputs, double K = 1000) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {{K, -1, "", ""}, {2.0, -1, "", ""}};
  m.outputs = std::move(outputs);
  m.nuplets.assign(m.outputs.size(), 1);
  std::vector<std::vector<double>> obs(m.outputs.size(), std::vector<double>{1.0});
  m.points = {Point('Y', {1e-3, 2e-3}, obs), Point('Y', {2e-3, 1e-3}, obs)};
}

}  // namespace

TEST(CompiledFormulas, TotalsPowersAndListFunctionsInOutputs) {
  HostModel m;
  // Tt(2) is the total of species 2 (D2); A2^3 is 8 by repeated squaring; Ex(Ln(x)) is x
  // to within rounding; Bd(1) is minus F1 times the derivative of species 1, zero at a
  // solved point.
  MakeBinding(m, {"Tt(2)", "A2^3*D1", "Exp(Ln(D2))", "Bd(1)"});
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_EQ(m.Status(), 0);
  auto back = m.FilePoints();
  ASSERT_EQ(back.size(), 2u);
  for (size_t k = 0; k < back.size(); ++k) {
    EXPECT_EQ(back[k].computed[0], m.points[k].data[1]) << k;
    EXPECT_EQ(back[k].computed[1], 8 * m.points[k].data[0]) << k;
    EXPECT_NEAR(back[k].computed[2], m.points[k].data[1], 1e-18) << k;
    EXPECT_NEAR(back[k].computed[3], 0, 1e-12) << k;
  }
  EXPECT_EQ(m.Fin().code, 0);
}

TEST(CompiledFormulas, RefusedOutputIsCountedInStatus) {
  // a function name where an operator is expected, and an empty list
  for (const char* output : {"A1 Ln(F1)", "Bd()*F1"}) {
    HostModel m;
    MakeBinding(m, {output});
    CallResult r = m.CalculInitial();
    EXPECT_EQ(r.code, 0) << output << ": " << r.failure;
    EXPECT_GT(m.Status(), 0) << output;
  }
}

TEST(CompiledFormulas, FaultDuringEvaluationIsAFailedCall) {
  HostModel m;
  MakeBinding(m, {"Exp(A1*D1)"}, 1e7);  // e^(1e7 * 1e-3) overflows even 80-bit reals
  CallResult r = m.CalculInitial();
  EXPECT_EQ(r.code, 3) << r.failure;
}
