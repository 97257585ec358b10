// The evaluator: the arithmetic of every operation, guards, the power rule, the folding
// order, floating-point faults, the list operations, live cells, release, and the
// absence of allocation during evaluation.
#include "core/state.h"
#include "platform/fpenv.h"
#include "symbolic/compil_record.h"
#include "symbolic/op_values.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>

using namespace quellar;

// ---- counting allocations -----------------------------------------------------------
// The one replacement of the global allocation functions in the test program: it counts
// only while `countAllocations` is set.
namespace {
bool countAllocations = false;
long allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (countAllocations) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (countAllocations) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// These release what the replacements above obtained from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr Real kNaN = std::numeric_limits<Real>::quiet_NaN();
constexpr Real kMax = std::numeric_limits<Real>::max();

Real Opaque(Real x) {
  volatile Real v = x;
  return v;
}
Real Ln(Real x) { return logl(Opaque(x)); }

bool SameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

Compil* Compile(const std::string& text) {
  Compil* f = NewCompil();
  int16_t errors = 0;
  CompileFormula(ToText(text), f, errors);
  EXPECT_EQ(errors, 0) << text;
  return f;
}

// Value of `text` with Ca, Cb, Cc set to a, b, c; the fault flags are cleared first and
// `fault` reports whether the evaluation left one pending. The formula's generated code
// (where there is any) must give the same bits and flags as its interpreted program.
Real Eval(const std::string& text, Real a, Real b = 0, Real c = 0, bool* fault = nullptr) {
  ConstantPool[1] = a;
  ConstantPool[2] = b;
  ConstantPool[3] = c;
  Compil* f = Compile(text);
  ClearFaults();
  Real v = EvaluateCompil(f);
  bool pending = FaultPending();
  ClearFaults();
  GenerateNativeCode({f});
  if (HasNativeCode(f)) {
    const Real byCode = EvaluateCompil(f);
    EXPECT_TRUE(SameBits(byCode, v)) << text << ": " << static_cast<double>(byCode) << " vs " << static_cast<double>(v);
    EXPECT_EQ(FaultPending(), pending) << text;
    ClearFaults();
  }
  FreeCompil(f);
  if (fault) *fault = pending;
  return v;
}

}  // namespace

TEST(EvaluateCompil, OperationsAndGuards) {
  const Real lnTiny = Ln(kTiny);
  struct Case {
    const char* text;
    Real a, b;
    Real expected;
  } cases[] = {
      // the guard of "/" replaces the whole term by +1e200, whatever the signs
      {"+Ca/Cb", 3, 0, kHuge},
      {"-Ca/Cb", 3, 0, kHuge},
      {"+Ca/Cb", -3, kTiny, kHuge},
      {"+Ca/Cb", 3, -kTiny, kHuge},
      {"+Ca/Cb", 3, 4, 0.75L},
      {"+Ca*Cb/Cb", 3, 0, kHuge},
      // logarithms below the threshold take ln(1e-200), computed by the same logarithm
      {"+Ln(Ca)", 0, 0, lnTiny},
      {"+Ln(Ca)", -5, 0, lnTiny},
      {"+Ln(Ca)", kTiny, 0, lnTiny},
      {"+Ln(Ca)", 2, 0, Ln(2)},
      {"+Ld(Ca)", 0, 0, lnTiny / Ln(10)},
      {"+Ld(Ca)", -5, 0, lnTiny / Ln(10)},
      {"+Ld(Ca)", 1000, 0, Ln(1000) / Ln(10)},
      {"+Sr(Ca)", -4, 0, 0},
      {"+Sr(Ca)", 0, 0, 0},
      {"+Sr(Ca)", kTiny, 0, 0},
      {"+Sr(Ca)", 2e-200L, 0, sqrtl(Opaque(2e-200L))},
      {"+Sr(Ca)", 2, 0, sqrtl(Opaque(2))},
      {"+Ex(Ca)", 1.5L, 0, expl(Opaque(1.5L))},
      {"+Ex(Ca)", -20000, 0, 0},
      // the power rule
      {"+Ca^Cb", -2, 3, -8},
      {"+Ca^Cb", 0, 0.5L, 0},
      {"+Ca^Cb", 0, 0, 1},
      {"+Ca^Cb", kNaN, 0, 1},
      {"+Ca^Cb", 2, -2, 0.25L},
      {"+Ca^Cb", -2, -3, -0.125L},
      {"+Ca^Cb", 2, 0.5L, expl(Opaque(0.5L) * Ln(2))},
      {"+Ca^Cb", 1, 2147483647.0L, 1},
      {"+Ca^Cb", 1.0000001L, 2147483648.0L, expl(Opaque(2147483648.0L) * Ln(1.0000001L))},
      {"+Ca^Cb", 0, 2147483648.5L, 0},
      {"-Ca^Cb", 3, 2, -9},
      {"+Ca*Cb^Ca", 2, 3, 18},
      {"+Ed(Ca)", 2, 0, 100},
      {"+Ed(Ca)", -1, 0, 1 / 10.0L},
      {"+Ed(Ca)", 0.5L, 0, expl(Opaque(0.5L) * Ln(10))},
      {"+Ed(Ca)-Ed(Cb)", 0, 0, 0},
      // nested groups and functions
      {"+Ca*(Ca+Cb)", 2, 3, 10},
      {"-(Ca-Cb)*Cb", 2, 3, 3},
      {"+Ex(Ln(Ca))", 1, 0, expl(Ln(1))},
      {"+Ca^(Cb-Ca)", 2, 5, 8},
      {"+Ca-Cb", 0, 0, 0},
  };
  for (const Case& c : cases) {
    bool fault = true;
    Real v = Eval(c.text, c.a, c.b, 0, &fault);
    EXPECT_TRUE(SameBits(v, c.expected)) << c.text << " a=" << static_cast<double>(c.a) << " b="
                                        << static_cast<double>(c.b) << " gives " << static_cast<double>(v)
                                        << " expected " << static_cast<double>(c.expected);
    EXPECT_FALSE(fault) << c.text;
  }
  // a chain of powers associates to the left
  EXPECT_EQ(Eval("+Ca^Cb^Cc", 2, 3, 2), 64);
  // ln(1e-200) and the decimal logarithm of the threshold
  EXPECT_NEAR(static_cast<double>(Eval("+Ln(Ca)", 0)), -460.517018598809, 1e-12);
  EXPECT_NEAR(static_cast<double>(Eval("+Ld(Ca)", 0)), -200.0, 1e-12);
}

// Terms are folded into Sum as the next one starts; Sum starts at 0, so a lone -0
// term gives +0.
TEST(EvaluateCompil, FoldingOrder) {
  // (1 - 1e30) + 1e30 is 0 in 80-bit arithmetic; 1 + (1e30 - 1e30) would be 1
  EXPECT_EQ(Eval("+Ca-Cb+Cc", 1, 1e30L, 1e30L), 0);
  EXPECT_EQ(Eval("+Ca-(Cb-Cc)", 1, 1e30L, 1e30L), 1);
  // products accumulate left to right within a term: (max * 2) / 4 overflows
  bool fault = false;
  Eval("+Ca*Cb/Cc", kMax, 2, 4, &fault);
  EXPECT_TRUE(fault);
  EXPECT_FALSE(std::signbit(Eval("-Ca", 0)));
  EXPECT_TRUE(std::signbit(Eval("+Ca*Cb", 0, -1)) == false);
  Compil* empty = NewCompil();
  EXPECT_EQ(EvaluateCompil(empty), 0);
  FreeCompil(empty);
}

// A formula whose compilation counted a fault may hold slots without operands; it is
// refused instead of being run.
TEST(EvaluateCompil, RefusesAFormulaThatDidNotCompile) {
  for (const char* text : {"+Ca*+Cb", "+Ca+L", "+Ca^Ln(Cb)", "+Ca%Cb"}) {
    Compil* f = NewCompil();
    int16_t errors = 0;
    CompileFormula(ToText(text), f, errors);
    ASSERT_GT(errors, 0) << text;
    try {
      EvaluateCompil(f);
      ADD_FAILURE() << text;
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, kRangeError) << text;
    }
    FreeCompil(f);
  }
}

// Integral exponents: right to left by repeated squaring, then the reciprocal.
TEST(EvaluateCompil, PowerBySquaringRightToLeft) {
  const Real b = Opaque(1.1L);
  const Real b2 = b * b, b4 = b2 * b2, b8 = b4 * b4;
  struct Case {
    Real e;
    Real expected;
  } cases[] = {
      {1, 1 * b},
      {7, ((1 * b) * b2) * b4},
      {13, ((1 * b) * b4) * b8},
      {-13, 1 / (((1 * b) * b4) * b8)},
      {12, (1 * b4) * b8},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameBits(Power(b, c.e), c.expected)) << static_cast<double>(c.e);
    EXPECT_TRUE(SameBits(Eval("+Ca^Cb", b, c.e), c.expected)) << static_cast<double>(c.e);
  }
  // the base is not squared past the highest bit: 1e3000^1 stays finite, no overflow
  bool fault = true;
  EXPECT_EQ(Eval("+Ca^Cb", 1e3000L, 1, 0, &fault), 1e3000L);
  EXPECT_FALSE(fault);
  EXPECT_EQ(Eval("+Ca^Cb", 1e3000L, -1, 0, &fault), 1 / 1e3000L);
  EXPECT_FALSE(fault);
}

// A power whose pooled exponent was integral when the formula was built multiplies while the
// exponent's cell holds that integer; when the cell holds anything else, the interpreted
// program and the generated code take the general rule alike.
TEST(EvaluateCompil, PowerOfAnExponentThatChanges) {
  ResetConstantPool();
  ConstantPool[2] = 3;
  Compil* f = Compile("+Fa^Cb*Fb+(Fa)^Cb");
  GenerateNativeCode({f});
  VarF[1] = 1.1L;
  VarF[2] = 2;
  const Real b = Opaque(1.1L);
  const struct Case {
    Real exponent;
    Real expected;
  } cases[] = {
      {3, (1 * b) * (b * b) * 2 + (1 * b) * (b * b)},
      {0.5L, expl(Opaque(0.5L) * Ln(b)) * 2 + expl(Opaque(0.5L) * Ln(b))},
      {-0.0L, 1 * 2 + 1.0L},
      {-2, 1 / (1 * (b * b)) * 2 + 1 / (1 * (b * b))},
      {3, (1 * b) * (b * b) * 2 + (1 * b) * (b * b)},
  };
  for (const Case& c : cases) {
    ConstantPool[2] = c.exponent;
    ClearFaults();
    const Real v = EvaluateCompil(f);
    EXPECT_FALSE(FaultPending());
    EXPECT_TRUE(SameBits(v, c.expected)) << static_cast<double>(c.exponent) << ": " << static_cast<double>(v);
    EXPECT_TRUE(SameBits(v, EvaluateProgram(f))) << static_cast<double>(c.exponent);
  }
  FreeCompil(f);
  ResetConstantPool();
}

// Overflow, invalid operation and division by zero in the unguarded operations leave a
// fault that EvaluateChecked turns into the floating-point abort; an operand that is
// already NaN flows through quietly, also through the guards.
TEST(EvaluateCompil, FloatingPointFaults) {
  struct Case {
    const char* text;
    Real a, b;
  } faults[] = {
      {"+Ex(Ca)", 20000, 0},        {"+Ca^Cb", 0, -1},      {"+Ca^Cb", -2, 0.5L},    {"+Ca^Cb", 10, 5000},
      {"+Ed(Ca)", 5000, 0},         {"+Ca*Cb", kMax, 2},    {"+Ca+Cb", kMax, kMax},  {"-Ca-Cb", kMax, kMax},
      {"+Ca*Cb/Cb", kMax, -3},      {"+Ca/Cb", kMax, 0.5L}, {"+Ca^Cb", -2, 2147483648.0L},
  };
  for (const Case& c : faults) {
    ConstantPool[1] = c.a;
    ConstantPool[2] = c.b;
    Compil* f = Compile(c.text);
    ClearFaults();
    try {
      EvaluateChecked(f, "test formula");
      ADD_FAILURE() << c.text;
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, kFloatingPoint) << c.text;
      EXPECT_NE(a.message.find("test formula"), std::string::npos);
    }
    EXPECT_FALSE(FaultPending());
    FreeCompil(f);
  }
  const char* quiet[] = {"+Ca/Cb",  "+Cb/Ca",  "+Ln(Ca)", "+Ld(Ca)", "+Sr(Ca)", "+Ex(Ca)", "+Ca^Cb",
                         "+Cb^Ca",  "+Ca*Cb",  "+Ca+Cb",  "-Ca-Cb",  "+Ed(Ca)", "+Ca^Cc"};
  for (const char* text : quiet) {
    ConstantPool[3] = -2;
    bool fault = true;
    Real v = Eval(text, kNaN, -2, -2, &fault);
    EXPECT_TRUE(std::isnan(v)) << text;
    EXPECT_FALSE(fault) << text;
  }
  ConstantPool[1] = 2;
  Compil* f = Compile("+Ca*Ca");
  ClearFaults();
  EXPECT_EQ(EvaluateChecked(f, "x"), 4);
  FreeCompil(f);
}

// Operands refer to the live cells: changes between evaluations are seen.
TEST(EvaluateCompil, SeesChangesOfTheCells) {
  ResetConstantPool();
  ConstantPool[1] = 2;
  Compil* f = Compile("+Fa*Ab-Pc/Dl+Ln(Fb)*Ca");
  auto expected = [] {
    return VarF[1] * VarA[2] - VarP[3] / VarD[12] + logl(VarF[2]) * ConstantPool[1];
  };
  VarF[1] = 3, VarA[2] = 5, VarP[3] = 7, VarD[12] = 2, VarF[2] = 1;
  EXPECT_EQ(EvaluateCompil(f), expected());
  VarF[1] = -1.25L, VarA[2] = 8, VarP[3] = 1, VarD[12] = 4, VarF[2] = 10;
  ConstantPool[1] = 3;
  EXPECT_EQ(EvaluateCompil(f), expected());
  FreeCompil(f);
}

namespace {

// Species 1 and 2 with compiled Tot and FDer; released by the destructor.
struct SpeciesFixture {
  SpeciesFixture() {
    ResetConstantPool();
    for (long i = 1; i <= 6; ++i) ConstantPool[i] = static_cast<Real>(i);
    SpeciesList[1].Tot = Compile("+Fa+Cb*Fb");
    SpeciesList[2].Tot = Compile("+Da*Aa");
    SpeciesList[1].FDer = Compile("+Fa+Fb*Fc+Aa*Ab");
    SpeciesList[2].FDer = Compile("+Tt(Ca)");
    for (long i = 1; i <= 12; ++i) VarF[i] = static_cast<Real>(10 + i);
    for (long i = 1; i <= 30; ++i) VarA[i] = static_cast<Real>(100 + i);
    VarD[1] = 0.5L;
  }
  ~SpeciesFixture() {
    for (long s = 1; s <= 2; ++s) {
      FreeCompil(SpeciesList[s].Tot);
      FreeCompil(SpeciesList[s].FDer);
      SpeciesList[s].Tot = SpeciesList[s].FDer = nullptr;
    }
  }
};

Real Value(const std::string& text) {
  Compil* f = Compile(text);
  Real v;
  try {
    v = EvaluateCompil(f);
  } catch (...) {
    FreeCompil(f);
    throw;
  }
  FreeCompil(f);
  return v;
}

int AbortCode(const std::string& text) {
  try {
    Value(text);
    return 0;
  } catch (const Abort& a) {
    return a.code;
  }
}

}  // namespace

TEST(EvaluateCompil, ListOperations) {
  SpeciesFixture fx;
  const Real f1 = 11, f2 = 12, f3 = 13, a1 = 101, a2 = 102;
  EXPECT_EQ(Value("+Tt(Ca)"), f1 + 2 * f2);
  EXPECT_EQ(Value("+Tt(Cb)"), 0.5L * a1);
  EXPECT_EQ(Value("+Cc*Tt(Ca)"), 3 * (f1 + 2 * f2));
  // Count 1 zeroes nothing and gives the negated FDer
  EXPECT_EQ(Value("+Bd(Ca)"), -(f1 + f2 * f3 + a1 * a2));
  EXPECT_EQ(Value("+Bd(Ca,Cb)"), -(f1 + 0 * f3 + a1 * a2));
  EXPECT_EQ(Value("+Bd(Ca,Cb,Cc,Ca)"), -(0 + 0 * 0 + a1 * a2));
  EXPECT_EQ(Value("+Ns(Ca,Cb)"), -(f1 + f2 * f3 + a1 * 0));
  // the inner evaluation of FDer sees the zeroed cells, also through Tt
  EXPECT_EQ(Value("+Bd(Cb,Ca)"), -(0 + 2 * f2));
  EXPECT_EQ(Value("+Ns(Cb,Cb)"), -(f1 + 2 * f2));
  // every cell is back afterwards
  for (long i = 1; i <= 12; ++i) EXPECT_EQ(VarF[i], 10 + i);
  for (long i = 1; i <= 30; ++i) EXPECT_EQ(VarA[i], 100 + i);
  // items out of range are the range error when the operation runs
  ConstantPool[13] = 13;
  ConstantPool[14] = 31;
  ConstantPool[15] = 0;
  ConstantPool[16] = 30;
  for (const char* text : {"+Tt(Cm)", "+Tt(Co)", "+Bd(Cm)", "+Bd(Ca,Cm)", "+Ns(Ca,Cn)", "+Ns(Ca,Co)"})
    EXPECT_EQ(AbortCode(text), kRangeError) << text;
  EXPECT_EQ(AbortCode("+Ns(Ca,Cp)"), 0);
  // a species whose formula was never compiled, and a formula that reaches itself
  EXPECT_EQ(AbortCode("+Tt(Cc)"), kRangeError);
  EXPECT_EQ(AbortCode("+Bd(Cc)"), kRangeError);
  Compil* own = SpeciesList[1].Tot;
  SpeciesList[1].Tot = Compile("+Ca+Tt(Ca)");
  EXPECT_EQ(AbortCode("+Tt(Ca)"), kRangeError);
  FreeCompil(SpeciesList[1].Tot);
  SpeciesList[1].Tot = own;
  EXPECT_EQ(Value("+Tt(Ca)"), f1 + 2 * f2);
}

// Cells that a list operation zeroes for its inner evaluation are read by other operands
// of the same formula, before and after it, and by a power whose exponent holds it; a
// function value is used as a base while the exponent writes function values of its own.
// The evaluation program runs the producing slots before the terms and reads a power's
// base when the power runs, so each case is checked against its value and the slots.
TEST(EvaluateCompil, ProgramAndSlotsAroundZeroedCells) {
  SpeciesFixture fx;
  const Real f1 = 11, f2 = 12, f3 = 13, a1 = 101, a2 = 102;
  const Real fder1 = f1 + f2 * f3 + a1 * a2;   // FDer of species 1
  const Real fder1f2 = f1 + 0 * f3 + a1 * a2;  // ... with VarF[2] zeroed
  const Real fder1a1 = f1 + f2 * f3 + 0 * a2;  // ... with VarA[1] zeroed
  struct Case {
    const char* text;
    Real expected;
  } cases[] = {
      {"+Fb*Bd(Ca,Cb)*Fb", f2 * -fder1f2 * f2},
      {"+Fb-Bd(Ca,Cb)+Fb", (f2 + fder1f2) + f2},
      {"+Aa*Ns(Ca,Ca)-Aa", a1 * -fder1a1 - a1},
      {"+Fb^(Bd(Ca,Cb)/Bd(Ca,Cb))", f2},
      {"+Ca*Fb^(Ca+Bd(Ca,Cb)-Bd(Ca,Cb))", f2},
      {"+Ln(Fb)*Bd(Ca,Cb)+Sr(Fb)", Ln(f2) * -fder1f2 + sqrtl(f2)},
      {"+(Fb)*Bd(Ca,Cb)*(Fb)", f2 * -fder1f2 * f2},
      {"+Bd(Ca)^(Bd(Ca,Cb)/Bd(Ca,Cb))", -fder1},
      {"+Ex(Ca)^(Ln(Cb)/Ln(Cb))", expl(Opaque(1))},
  };
  for (const Case& c : cases) {
    Compil* f = Compile(c.text);
    ClearFaults();
    const Real byProgram = EvaluateCompil(f);
    const Real bySlots = EvaluateSlots(f);
    EXPECT_FALSE(FaultPending()) << c.text;
    EXPECT_TRUE(SameBits(byProgram, c.expected)) << c.text << ": " << static_cast<double>(byProgram);
    EXPECT_TRUE(SameBits(bySlots, c.expected)) << c.text << ": " << static_cast<double>(bySlots);
    EXPECT_EQ(VarF[2], f2) << c.text;
    EXPECT_EQ(VarA[1], a1) << c.text;
    FreeCompil(f);
  }
}

TEST(EvaluateCompil, AllocatesNothing) {
  SpeciesFixture fx;
  ConstantPool[7] = 0.5L;
  Compil* f = Compile("+Fa*(Fb+Ab^Cg)-Ln(Fc+Ex(Fd))/Sr(Ca)+Tt(Ca)*Bd(Ca,Cb)-Ns(Ca,Cc)+Ld(Ed(Cb))");
  allocations = 0;
  countAllocations = true;
  Real v = 0;
  for (int i = 0; i < 100; ++i) v = EvaluateCompil(f);
  countAllocations = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_TRUE(std::isfinite(v));
  FreeCompil(f);
}

// Release: a formula whose slot 0 is OpNested, a formula of all 1001 slots, formulas that
// own lists and nested formulas at several depths (the sanitizer build checks that
// everything is released exactly once).
TEST(FreeCompil, ReleasesEverythingItOwns) {
  ResetConstantPool();
  ConstantPool[1] = 1;
  FreeCompil(nullptr);
  FreeCompil(Compile("+Ln(Ca)"));
  std::string full;
  for (int i = 0; i < 500; ++i) full += "+(Ca)";
  Compil* f = Compile(full + "+Ca");
  EXPECT_EQ(f->Stop, 1001);
  FreeCompil(f);
  FreeCompil(Compile("+Tt(Ca)*Bd(Ca,Ca)/Ns(Ca)-Ln(Ex(Ca)*(Ca+Sr(Tt(Ca))))^(Ca)"));
  // compiling into a used record releases what it held first
  Compil* g = Compile("+Ln(Ex(Ca))*Tt(Ca)");
  int16_t errors = 0;
  CompileFormula(u"+Ca*(Ca)", g, errors);
  EXPECT_EQ(DumpCompil(g), "OpStart Ca; OpNested {OpStart Ca}; OpMultiply Result@1");
  FreeCompil(g);
}

namespace {

// A random formula of the internal form; with `lists`, its items include list operations.
std::string RandomFormula(std::mt19937& rng, int depth, bool lists = true) {
  auto pick = [&rng](std::initializer_list<const char*> v) { return std::string(v.begin()[rng() % v.size()]); };
  auto name = [&] { return pick({"Ca", "Cb", "Cc", "Cd", "Fa", "Fb", "Aa", "Ab", "Da", "Pa"}); };
  auto item = [&](int d) -> std::string {
    auto r = rng() % 12;
    if (d <= 0 || r < 6) return name();
    if (r < 8 || (r >= 10 && !lists)) return "(" + RandomFormula(rng, d - 1, lists) + ")";
    if (r < 10) return pick({"Ln(", "Ld(", "Ex(", "Ed(", "Sr("}) + RandomFormula(rng, d - 1, lists) + ")";
    return pick({"Tt(Ce)", "Tt(Cf)", "Bd(Ce,Cf)", "Bd(Cf)", "Ns(Ce,Ce,Cf)", "Ns(Cf,Ce)", "Tt(Cg)"});
  };
  std::string t = pick({"+", "-", ""});
  int terms = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < terms; ++i) {
    if (i > 0) t += pick({"+", "-"});
    int factors = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < factors; ++j) {
      if (j > 0) t += pick({"*", "/"});
      t += item(depth);
      while (rng() % 6 == 0) t += "^" + (rng() % 2 ? name() : "(" + RandomFormula(rng, depth - 1, lists) + ")");
    }
  }
  return t;
}

long Samples(long ci) {
  const char* env = std::getenv("QUELLAR_PROPERTY_SAMPLES");
  return env ? std::atol(env) : ci;
}

struct RandomOutcomes {
  long samples = 0, finite = 0, faults = 0, aborts = 0, generated = 0;
};

// Random formulas at awkward cell values, each evaluated by its interpreted program, by its
// slots and by its generated code (where it gets any): the same bits, the same fault flags,
// the same failures.
RandomOutcomes CompareRandomFormulas(unsigned seed, bool lists) {
  std::mt19937 rng(seed);
  const Real plain[] = {0.5L, 3, 2.5L, 7, 0.1L, 1, 1.25L, 2};
  const Real awkward[] = {0, -0.0L, kTiny, -2, 1e300L, 1e-300L, kNaN, 1e4000L, -1.5L, 1e-4000L, 2e-200L, -7.25L};
  auto value = [&] {
    return rng() % 5 ? plain[rng() % (sizeof plain / sizeof plain[0])]
                     : awkward[rng() % (sizeof awkward / sizeof awkward[0])];
  };
  RandomOutcomes o;
  o.samples = Samples(1000);
  for (long n = 0; n < o.samples; ++n) {
    std::string text = RandomFormula(rng, 3, lists);
    ConstantPool[5] = 1;
    ConstantPool[6] = 2;
    ConstantPool[7] = 3;  // a species without formulas
    for (long i = 1; i <= 4; ++i) ConstantPool[i] = value();
    VarF[1] = value(), VarF[2] = value(), VarA[1] = value(), VarA[2] = value(), VarD[1] = value();
    VarP[1] = value();
    Compil* f = Compile(text);
    EXPECT_NE(f->Program, nullptr) << text;
    int codeProgram = 0, codeSlots = 0;
    Real byProgram = 0, bySlots = 0;
    ClearFaults();
    try {
      byProgram = EvaluateCompil(f);
    } catch (const Abort& a) {
      codeProgram = a.code;
    }
    bool faultProgram = FaultPending();
    ClearFaults();
    try {
      bySlots = EvaluateSlots(f);
    } catch (const Abort& a) {
      codeSlots = a.code;
    }
    bool faultSlots = FaultPending();
    ClearFaults();
    GenerateNativeCode({f});
    if (HasNativeCode(f)) {
      ++o.generated;
      const Real byCode = EvaluateCompil(f);
      EXPECT_EQ(FaultPending(), faultProgram) << text;
      EXPECT_TRUE(SameBits(byCode, byProgram))
          << text << ": " << static_cast<double>(byCode) << " vs " << static_cast<double>(byProgram);
      EXPECT_EQ(codeProgram, 0) << text;  // a formula that may fail gets no code
      ClearFaults();
    }
    EXPECT_EQ(codeProgram, codeSlots) << text;
    // (after an abort the flags are not looked at: the call has failed already, and the
    // producing slots that run first may abort before a term has faulted)
    if (codeSlots == 0) {
      EXPECT_EQ(faultProgram, faultSlots) << text;
    }
    EXPECT_TRUE(SameBits(byProgram, bySlots))
        << text << ": " << static_cast<double>(byProgram) << " vs " << static_cast<double>(bySlots);
    o.finite += std::isfinite(bySlots) && codeSlots == 0 && !faultSlots;
    o.faults += faultSlots;
    o.aborts += codeSlots != 0;
    FreeCompil(f);
  }
  return o;
}

}  // namespace

// The evaluation program of a formula, interpreted and as generated code, gives bit for bit
// the value and the fault flags of running its slots one by one, for random formulas and
// awkward cell values.
TEST(EvaluateCompil, ProgramMatchesTheSlots) {
  SpeciesFixture fx;
  const RandomOutcomes o = CompareRandomFormulas(5, true);
  // the sample reaches ordinary values, faults and aborts alike
  EXPECT_GT(o.finite, o.samples / 8);
  EXPECT_GT(o.faults, 0);
  EXPECT_GT(o.aborts, 0);
}

// Without list operations every formula gets generated code (where the platform gives
// executable memory), and the code matches the program and the slots.
TEST(EvaluateCompil, GeneratedCodeMatchesTheProgram) {
  SpeciesFixture fx;
  const RandomOutcomes o = CompareRandomFormulas(11, false);
  EXPECT_GT(o.finite, o.samples / 8);
  EXPECT_GT(o.faults, 0);
  EXPECT_EQ(o.aborts, 0);
  EXPECT_EQ(o.generated, NativeCodeOn() ? o.samples : 0);
}
