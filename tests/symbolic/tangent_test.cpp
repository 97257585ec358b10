// Forward differentiation of compiled formulas: for every operation, its value is the
// evaluator's, bit for bit, and its derivative along a direction agrees with differences of
// the evaluator's values along that direction and with its gradient; the guards have derivative 0; the list
// operations differentiate the species formulas they evaluate.
#include "core/state.h"
#include "platform/fpenv.h"
#include "symbolic/compil.h"
#include "symbolic/tangent.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace quellar;

namespace {

Compil* Compile(const std::string& text) {
  Compil* f = NewCompil();
  int16_t errors = 0;
  CompileFormula(ToText(text), f, errors);
  EXPECT_EQ(errors, 0) << text;
  return f;
}

struct Row {
  const char* text;  // internal form; Ca, Cb hold the constants c1, c2
  Real c1, c2;
  Real a1, a2, f1, f2;  // the cells Aa, Ab, Fa, Fb
};

// The cells at a + t da, f + t df.
void Place(const Row& r, Real t) {
  const Real da[2] = {0.3L, -0.7L}, df[2] = {1.1L, 0.4L};
  Cells.A[1] = r.a1 + t * da[0];
  Cells.A[2] = r.a2 + t * da[1];
  Cells.F[1] = r.f1 + t * df[0];
  Cells.F[2] = r.f2 + t * df[1];
}

CellDirection Direction() {
  CellDirection d;
  d.cells = &Cells;
  d.dA = {};
  d.dF = {};
  d.dA[1] = 0.3L;
  d.dA[2] = -0.7L;
  d.dF[1] = 1.1L;
  d.dF[2] = 0.4L;
  return d;
}

// The derivative along the direction by fourth-order central differences of the evaluator.
Real Differences(const Compil* f, const Row& r) {
  const Real h = 1.0L / 4096;
  Real v[4];
  const Real t[4] = {-2 * h, -h, h, 2 * h};
  for (int i = 0; i < 4; ++i) {
    Place(r, t[i]);
    v[i] = EvaluateCompil(f);
  }
  Place(r, 0);
  return (8 * (v[2] - v[1]) + (v[0] - v[3])) / (12 * h);
}

class Tangent : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // Species 1 for the list operations: total Aa*Fa, residual Fa*Fb + Aa*Fa.
    BasicData.NEspeces = 2;
    SpeciesList[1].Tot = Compile("+Aa*Fa");
    SpeciesList[1].FDer = Compile("+Fa*Fb+Aa*Fa");
    ClearFaults();
  }
};

TEST_P(Tangent, ValueIsTheEvaluatorsAndSlopeFollowsIt) {
  const Row& r = GetParam();
  ConstantPool[1] = r.c1;
  ConstantPool[2] = r.c2;
  Compil* f = Compile(r.text);
  Place(r, 0);
  CellDirection d = Direction();
  const Real want = EvaluateCompil(f);
  const Dual got = EvaluateTangent(f, d);
  EXPECT_EQ(std::memcmp(&got.value, &want, 10), 0) << r.text << ": " << got.value << " against " << want;
  const Real diff = Differences(f, r);
  EXPECT_LE(std::fabs(got.slope - diff), 1e-11L * (1 + std::fabs(diff))) << r.text << ": " << got.slope << " against " << diff;
  // The gradient by Aa, Ab, Fa, Fb gives the same value, and along the direction the same
  // derivative.
  Gradient g;
  EvaluateGradient(f, Cells, 2, 2, g);
  EXPECT_EQ(std::memcmp(&g.value, &want, 10), 0) << r.text;
  const Real along = g.Slope(0) * 0.3L - g.Slope(1) * 0.7L + g.Slope(2) * 1.1L + g.Slope(3) * 0.4L;
  EXPECT_LE(std::fabs(along - got.slope), 1e-16L * (1 + std::fabs(got.slope))) << r.text;
  EXPECT_FALSE(FaultPending()) << r.text;
  // The cells are as they were (list operations put back what they zero).
  EXPECT_EQ(Cells.F[2], r.f2);
  EXPECT_EQ(Cells.A[2], r.a2);
  FreeCompil(f);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, Tangent,
    ::testing::Values(
        // terms and factors
        Row{"+Aa*Fa-Ab*Fb", 0, 0, 2, 3, 0.5, 0.25}, Row{"-Aa/Fa+Fb", 0, 0, 2, 3, 0.5, 0.25},
        Row{"+Aa*Fa/Fb/Ab", 0, 0, 2, 3, 0.5, 0.25}, Row{"+Ca*Fa-Aa", 2.5, 0, 1.5, 0, 0.5, 0},
        // powers: integral, fractional, negative base, moving exponent, groups
        Row{"+Fa^Ca", 3, 0, 0, 0, 1.5, 0}, Row{"+Fa^Ca", -2, 0, 0, 0, 1.5, 0}, Row{"+Fa^Ca", 0.5, 0, 0, 0, 1.5, 0},
        Row{"+Fa^Ca", 3, 0, 0, 0, -2, 0}, Row{"+Aa^Fa", 0, 0, 2, 0, 1.5, 0}, Row{"+(Aa+Fa)^Ca", 2, 0, 2, 0, 1.5, 0},
        Row{"+Aa*Fb^(Fa*Ca)", 0.5, 0, 2, 0, 1.5, 3}, Row{"+(Fa+Fb)^(Aa)", 0, 0, 1.5, 0, 1.5, 0.25},
        Row{"+Fa^Ca^Cb", 2, 1.5, 0, 0, 1.2, 0},
        // functions, nested
        Row{"+Ln(Aa*Fa)", 0, 0, 2, 0, 0.5, 0}, Row{"+Ld(Fa+Fb)", 0, 0, 0, 0, 0.5, 0.25}, Row{"+Sr(Fa*Ab)", 0, 0, 0, 3, 0.5, 0},
        Row{"+Ex(Aa*Fa)", 0, 0, 2, 0, 0.5, 0}, Row{"+Ed(Fa)*Ab", 0, 0, 0, 3, 0.5, 0},
        Row{"+Aa*Ln(Fa)^Ca", 3, 0, 2, 0, 1.5, 0}, Row{"+(Aa*(Fa+(Fb*Ab)))/(Fa-Ca)", 4, 0, 2, 3, 0.5, 0.25},
        // list operations: the total and the residual of species 1, with Fb or Ab zeroed
        Row{"+Fb*Tt(Ca)", 1, 0, 2, 3, 0.5, 0.25}, Row{"+Ab*Bd(Ca,Cb)", 1, 2, 2, 3, 0.5, 0.25},
        Row{"+Fb*Ns(Ca,Cb)", 1, 2, 2, 3, 0.5, 0.25}));

// At a guard the value is the guarded constant and the derivative 0: division by a value at
// or below 1e-200 gives 1e200, Ln and Ld of such a value ln(1e-200), Sr of it 0.
TEST(Tangent, GuardsHaveNoSlope) {
  for (const char* text : {"+Aa/Fa", "+Ln(Fa)", "+Ld(Fa)", "+Sr(Fa)", "+Aa*Sr(Fa-Fb)"}) {
    Compil* f = Compile(text);
    Cells.A[1] = 2;
    Cells.F[1] = 0;
    Cells.F[2] = 1;
    CellDirection d = Direction();
    const Real want = EvaluateCompil(f);
    const Dual got = EvaluateTangent(f, d);
    EXPECT_EQ(std::memcmp(&got.value, &want, 10), 0) << text;
    EXPECT_EQ(got.slope, 0) << text;
    FreeCompil(f);
  }
}

}  // namespace
