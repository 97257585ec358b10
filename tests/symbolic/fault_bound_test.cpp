// The fault bound of an evaluation program: which formulas have one and what it is, that no
// evaluation with every cell below it raises a fault flag (also as generated code), and that
// it is not far from where one does.
#include "core/state.h"
#include "platform/fpenv.h"
#include "symbolic/compil_record.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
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

// The exponent e of a bound 2^e; 0 for none.
int BoundExponent(const std::string& text) {
  Compil* f = Compile(text);
  const Real bound = NoFaultBoundOf(f);
  FreeCompil(f);
  if (bound == 0) return 0;
  int e = 0;
  EXPECT_EQ(frexpl(bound, &e), 0.5L) << text << ": not a power of two";
  return e - 1;
}

struct PoolScope {
  PoolScope() {
    ResetConstantPool();
    ConstantPool[1] = 1.5L;
    ConstantPool[2] = 2;
    ConstantPool[3] = 64;
    ConstantPool[4] = 65;
    ConstantPool[5] = -1;
    ConstantPool[6] = 0;
    ConstantPool[7] = 3;
  }
  ~PoolScope() { ResetConstantPool(); }
};

}  // namespace

// L is the largest weight of a term (a cell 1, a power b^e e times b's), T the number of
// terms: the bound is 2^e with e = (16381 - ceil(log2 T)) / L, at most 2^16000.
TEST(FaultBound, WhichProgramsHaveOneAndItsValue) {
  PoolScope pool;
  const struct Case {
    const char* text;
    int exponent;
  } cases[] = {
      {"+Fa", 16000},
      {"+Fa*Fb*Aa", 16381 / 3},
      {"+Fa+Fa*Aa*Fb-Da", (16381 - 2) / 3},
      {"+Fa-Fb+Da-Pa+Ca", 16000},       // (16381 - 3) / 1, at most 16000
      {"-Fa*Fb^Cb", 16381 / 3},          // an integral power of a pooled 2
      {"+Fa^Cc", 16381 / 64},            // of 64
      {"+Fa^Cb^Cb", 16381 / 4},          // a power of a power
      {"+Fa^Cf*Fb", 16000},              // the power 0 is 1: weight 1
      {"+(Fa)*Fb", 16381 / 2},           // "0 + x" of a name
      {"+Fa^Cd", 0},                     // a power beyond 64
      {"+Fa^Ce", 0},                     // a negative power divides
      {"+Fa^Ca", 0},                     // a power that is not integral
      {"+Fa^Fb", 0},                     // an exponent that is not pooled
      {"+Fa/Fb", 0},
      {"+Fa*Fb-Da/Ca", 0},
      {"+Ln(Fa)", 0},
      {"+Ex(Fa)*Fb", 0},
      {"+Fa*(Fb+Fc)", 0},                // a nested sum
      {"+Fa*Tt(Ca)", 0},                 // a list operation
  };
  for (const Case& c : cases) EXPECT_EQ(BoundExponent(c.text), c.exponent) << c.text;
}

// Random sums of products of cells and small powers, every cell of magnitude just below the
// bound (the worst case) or anywhere below it, with either sign: never a fault flag, by the
// program or by its generated code. The products of such formulas reach far beyond the
// range of a double, so the sample tests the bound, not the values.
TEST(FaultBound, NoFaultFlagWithEveryCellBelowIt) {
  PoolScope pool;
  std::mt19937_64 rng(21);
  const char* names[] = {"Fa", "Fb", "Aa", "Da", "Pa", "Fa^Cb", "Fb^Cg", "(Fa)"};
  long samples = 0;
  for (int n = 0; n < 400; ++n) {
    std::string text;
    const int terms = 1 + static_cast<int>(rng() % 9);
    for (int t = 0; t < terms; ++t) {
      text += rng() % 2 ? "+" : "-";
      const int factors = 1 + static_cast<int>(rng() % 7);
      for (int j = 0; j < factors; ++j) text += std::string(j ? "*" : "") + names[rng() % 8];
    }
    Compil* f = Compile(text);
    const Real bound = NoFaultBoundOf(f);
    ASSERT_GT(bound, 0) << text;
    GenerateNativeCode({f});
    for (int trial = 0; trial < 8; ++trial) {
      auto cell = [&] {
        const Real scale = trial < 4 ? 1 - std::ldexp(1.0L, -64) : static_cast<Real>(rng() % 1000) / 1000;
        return (rng() % 2 ? 1 : -1) * bound * scale;
      };
      VarF[1] = cell(), VarF[2] = cell(), VarA[1] = cell(), VarD[1] = cell(), VarP[1] = cell();
      ClearFaults();
      const Real byProgram = EvaluateProgram(f);
      EXPECT_FALSE(FaultPending()) << text << " trial " << trial;
      ClearFaults();
      const Real byCode = EvaluateCompil(f);
      EXPECT_FALSE(FaultPending()) << text << " trial " << trial;
      EXPECT_TRUE(std::isfinite(byProgram) && std::isfinite(byCode)) << text;
      ++samples;
    }
    FreeCompil(f);
  }
  ClearFaults();
  EXPECT_EQ(samples, 400 * 8);
}

// The bound is within a few binades of a fault: F1^3 has bound 2^5460 and overflows at
// 2^5462.
TEST(FaultBound, IsNearTheFirstOverflow) {
  PoolScope pool;
  Compil* f = Compile("+Fa*Fa*Fa");
  ASSERT_EQ(NoFaultBoundOf(f), std::ldexp(1.0L, 5460));
  VarF[1] = std::ldexp(1.0L, 5462);
  ClearFaults();
  EvaluateCompil(f);
  EXPECT_TRUE(FaultPending());
  ClearFaults();
  FreeCompil(f);
}
