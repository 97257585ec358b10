// The formula compiler: slot layouts, refused texts, range errors, list items, the slot
// limit, release after a failure half-way, and random texts.
#include "core/state.h"
#include "platform/fpenv.h"
#include "symbolic/compil_record.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quellar;

namespace {

struct Compiled {
  Compil* f = NewCompil();
  int16_t errors = -7;
  ~Compiled() { FreeCompil(f); }
};

// Compiles `text`; returns the abort code (0 when none was raised).
int CompileInto(Compiled& c, const std::string& text) {
  try {
    CompileFormula(ToText(text), c.f, c.errors);
    return 0;
  } catch (const Abort& a) {
    return a.code;
  }
}

void Pool(std::initializer_list<Real> values) {
  ResetConstantPool();
  long i = 1;
  for (Real v : values) ConstantPool[i++] = v;
}

}  // namespace

TEST(CompileFormula, SlotLayouts) {
  Pool({1, 2, 3, 4});
  struct Case {
    const char* text;
    const char* slots;
  } cases[] = {
      {"+Fa", "OpStart Fa"},
      {"-Cb", "OpNegStart Cb"},
      {"Ca", "OpStart Ca"},
      {"+Ca*Cb^Cc", "OpStart Ca; OpLoad Cb; OpPower Cc; OpMultiply FuncResult"},
      {"-Ca*(Cb+Cc)", "OpNegStart Ca; OpNested {OpStart Cb; OpAdd Cc}; OpMultiply Result@1"},
      {"+Ca^(Cb+Cc)", "OpLoad Ca; OpNested {OpStart Cb; OpAdd Cc}; OpPower Result@1; OpStart FuncResult"},
      {"+Ln(Ca)*Cb", "OpNested {OpStart Ca}; OpLn Result@0; OpStart FuncResult; OpMultiply Cb"},
      {"(Ca+Cb)/Cc", "OpNested {OpStart Ca; OpAdd Cb}; OpStart Result@0; OpDivide Cc"},
      {"+Ca+Tt(Cb)", "OpStart Ca; OpTotal [2]; OpAdd FuncResult"},
      {"+Ca-Bd(Cb,Cc,Cd)", "OpStart Ca; OpFDerZeroF [2,3,4]; OpSubtract FuncResult"},
      {"-Ca/Ns(Cd,Ca)", "OpNegStart Ca; OpFDerZeroA [4,1]; OpDivide FuncResult"},
      // the separator of a list is not read
      {"+Bd(Ca;Cb)", "OpFDerZeroF [1,2]; OpStart FuncResult"},
      // a single trailing character is never read
      {"+Ca*", "OpStart Ca"},
      {"+Ca%", "OpStart Ca"},
      {"+(Ca)x", "OpNested {OpStart Ca}; OpStart Result@0"},
      // the operation set aside by "^" comes after an exponent with a power of its own
      {"+Ca*Cb^(Cc^Cd)",
       "OpStart Ca; OpLoad Cb; OpNested {OpLoad Cc; OpPower Cd; OpStart FuncResult}; OpPower Result@2; "
       "OpMultiply FuncResult"},
      {"-Ca^Cb", "OpLoad Ca; OpPower Cb; OpNegStart FuncResult"},
      {"+Ca^Cb^Cc", "OpLoad Ca; OpPower Cb; OpLoad FuncResult; OpPower Cc; OpStart FuncResult"},
      {"+Ln(Ca)^Cb", "OpNested {OpStart Ca}; OpLn Result@0; OpLoad FuncResult; OpPower Cb; OpStart FuncResult"},
      {"+(Ca)^(Cb)",
       "OpNested {OpStart Ca}; OpLoad Result@0; OpNested {OpStart Cb}; OpPower Result@2; OpStart FuncResult"},
      {"+Ex(Ca)-Ed(Cb)/Sr(Cc)*Ld(Cd)",
       "OpNested {OpStart Ca}; OpExp Result@0; OpStart FuncResult; OpNested {OpStart Cb}; OpPow10 Result@3; "
       "OpSubtract FuncResult; OpNested {OpStart Cc}; OpSqrt Result@6; OpDivide FuncResult; "
       "OpNested {OpStart Cd}; OpLog10 Result@9; OpMultiply FuncResult"},
      {"+Ln(-Ex(Fa))",
       "OpNested {OpNested {OpStart Fa}; OpExp Result@0; OpNegStart FuncResult}; OpLn Result@0; "
       "OpStart FuncResult"},
      {"+Tt(Cb)^Ca", "OpTotal [2]; OpLoad FuncResult; OpPower Ca; OpStart FuncResult"},
      {"+Pf*A~-Da", "OpStart Pf; OpMultiply A~; OpSubtract Da"},
      {"+Dl+C~", "OpStart Dl; OpAdd C~"},
  };
  for (const Case& c : cases) {
    Compiled cf;
    ASSERT_EQ(CompileInto(cf, c.text), 0) << c.text;
    EXPECT_EQ(cf.errors, 0) << c.text;
    EXPECT_EQ(DumpCompil(cf.f), c.slots) << c.text;
  }
}

// The operand pointers are the cells themselves.
TEST(CompileFormula, BindsCellAddresses) {
  Compiled c;
  ASSERT_EQ(CompileInto(c, "+Fa*Cb-Pf/A~+Dl"), 0);
  ASSERT_EQ(c.f->Stop, 5);
  EXPECT_EQ(c.f->Slots[0].cell, &VarF[1]);
  EXPECT_EQ(c.f->Slots[1].cell, &ConstantPool[2]);
  EXPECT_EQ(c.f->Slots[2].cell, &VarP[6]);
  EXPECT_EQ(c.f->Slots[3].cell, &VarA[30]);
  EXPECT_EQ(c.f->Slots[4].cell, &VarD[12]);
}

TEST(CompileFormula, RefusedTextsCountAFault) {
  Pool({1, 2});
  const char* cases[] = {
      "+Ca*+Cb",    // a sign where an operand is expected
      "+CaCb",      // a name where an operator is expected
      "+Ca%Cb",     // no operator
      "+Lx(Ca)",    // no such function
      "+Ca*Sq(Cb)", // no such function
      "+Ca+Tx(Cb)",
      "+Ca+Bd[Cb]",
      "+Ca*Ln Cb",
      "+Ca^Ln(Cb)", // a function value as exponent must stand in parentheses
      "+CaLn(Cb)",  // a function where an operator is expected
      "+(Ca)Ex(Cb)",
      "+CaTt(Cb)",
      "+Bd()",      // an empty list names no species
      "+Ns(C)",
      "+Ca+L",      // a function letter at the end leaves its slot without operand
      "+L",
      "+Ca*(Cb+*Cc)",  // a fault inside a group
      "+Ln(Ca^%)",
      "+^Ca",
      "*Ca",
      "+Ca+Qa",
  };
  for (const char* text : cases) {
    Compiled c;
    ASSERT_EQ(CompileInto(c, text), 0) << text;
    EXPECT_GT(c.errors, 0) << text;
    EXPECT_GE(c.f->Stop, 1) << text;
  }
}

// A counted fault ends the compilation at the end of the step that counted it, and Stop
// still covers every slot that step filled: a power whose exponent is refused still
// places the operation it set aside behind OpPower.
TEST(CompileFormula, StopAfterAFault) {
  Pool({1, 2});
  struct Case {
    const char* text;
    int32_t stop;
    const char* slots;
  } cases[] = {
      {"+Ca%Cb", 2, "OpStart Ca; OpNone"},
      {"+Ca*%Cb", 2, "OpStart Ca; OpMultiply nil"},
      {"+Ca^%Cb", 3, "OpLoad Ca; OpPower nil; OpStart FuncResult"},
      {"+Ca*Cb^%", 4, "OpStart Ca; OpLoad Cb; OpPower nil; OpMultiply FuncResult"},
      {"+Ca^(%)", 4, "OpLoad Ca; OpNested {OpStart nil}; OpPower Result@1; OpStart FuncResult"},
      {"+Ln(%)", 3, "OpNested {OpStart nil}; OpLn Result@0; OpStart FuncResult"},
  };
  for (const Case& c : cases) {
    Compiled cf;
    ASSERT_EQ(CompileInto(cf, c.text), 0) << c.text;
    EXPECT_GT(cf.errors, 0) << c.text;
    EXPECT_EQ(cf.f->Stop, c.stop) << c.text;
    EXPECT_EQ(DumpCompil(cf.f), c.slots) << c.text;
  }
}

TEST(CompileFormula, RangeErrors) {
  Pool({1, 2, 3.0e9L});
  const char* cases[] = {
      "",             // empty text
      "+()",          // empty group
      "+Ca*Ln()",     // empty function argument
      "+Tt()", "+Tt()a",
      "+Pg",          // index beyond its table
      "+Fm", "+Dm", "+A\x7f", "+C\x7f", "+P`",
      "+Ca+F",        // the text ends after the first letter of a name
      "+(Ca",         // unclosed
      "+Ca*(Cb+(Cc)", "+Ln(Ca", "+Tt(Ca", "+Bd(Ca,Cb",
      "+Ca+Tt(Cc)",   // an item that does not fit 32 bits
      "+Bd(Ca,Cc)",
      "+Bd(Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca)",  // 13 items
      "+",            // an operand is expected after the sign
  };
  for (const char* text : cases) {
    Compiled c;
    EXPECT_EQ(CompileInto(c, text), kRangeError) << text;
  }
  // nesting: 1000 levels of groups compile, one more is the range error
  auto nested = [](int n) { return std::string(static_cast<size_t>(n), '(') + "Ca" + std::string(static_cast<size_t>(n), ')'); };
  Compiled deep;
  EXPECT_EQ(CompileInto(deep, "+" + nested(1000)), 0);
  EXPECT_EQ(deep.errors, 0);
  Compiled deeper;
  EXPECT_EQ(CompileInto(deeper, "+" + nested(1001)), kRangeError);
  // twelve items are accepted
  Compiled c;
  ASSERT_EQ(CompileInto(c, "+Bd(Ca,Cb,Ca,Cb,Ca,Cb,Ca,Cb,Ca,Cb,Ca,Cb)"), 0);
  EXPECT_EQ(DumpCompil(c.f), "OpFDerZeroF [1,2,1,2,1,2,1,2,1,2,1,2]; OpStart FuncResult");
}

TEST(CompileFormula, ListItemsRoundHalvesToEven) {
  struct Case {
    Real value;
    int32_t item;
    bool fits;
  } cases[] = {
      {2, 2, true},
      {2.5L, 2, true},
      {3.5L, 4, true},
      {-2.5L, -2, true},
      {2.4999L, 2, true},
      {-0.5L, 0, true},
      {2147483647.0L, 2147483647, true},
      {2147483647.4L, 2147483647, true},
      {-2147483648.0L, INT32_MIN, true},
      {-2147483648.5L, INT32_MIN, true},
      {2147483647.5L, 0, false},
      {-2147483648.6L, 0, false},
      {std::numeric_limits<Real>::quiet_NaN(), 0, false},
      {std::numeric_limits<Real>::infinity(), 0, false},
  };
  for (const Case& k : cases) {
    Pool({k.value});
    Compiled c;
    int code = CompileInto(c, "+Tt(Ca)");
    if (!k.fits) {
      EXPECT_EQ(code, kRangeError) << static_cast<double>(k.value);
      continue;
    }
    ASSERT_EQ(code, 0) << static_cast<double>(k.value);
    EXPECT_EQ(c.f->Slots[0].op, OpTotal);
    EXPECT_EQ(c.f->Slots[0].list->Count, 1);
    EXPECT_EQ(c.f->Slots[0].list->Items[1], k.item) << static_cast<double>(k.value);
  }
}

// Slots 0 to 1000 may be used; a formula that needs slot 1001 is the range error,
// also inside a group. Each group has a limit of its own.
TEST(CompileFormula, SlotLimit) {
  auto terms = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "+Ca";
    return t;
  };
  Compiled full;
  ASSERT_EQ(CompileInto(full, terms(1001)), 0);
  EXPECT_EQ(full.f->Stop, 1001);
  Compiled over;
  EXPECT_EQ(CompileInto(over, terms(1002)), kRangeError);
  Compiled nestedOver;
  EXPECT_EQ(CompileInto(nestedOver, "+Ca*(" + terms(1002) + ")"), kRangeError);
  Compiled twoGroups;
  ASSERT_EQ(CompileInto(twoGroups, "+(" + terms(1001) + ")*(" + terms(1001) + ")"), 0);
  EXPECT_EQ(twoGroups.f->Stop, 4);
  // a function at the very end needs two more slots than its place
  Compiled fnOver;
  EXPECT_EQ(CompileInto(fnOver, terms(999) + "+Ln(Ca)"), kRangeError);
  Compiled fnFull;
  ASSERT_EQ(CompileInto(fnFull, terms(998) + "+Ln(Ca)"), 0);
  EXPECT_EQ(fnFull.f->Stop, 1001);
}

// A range error half-way leaves every block already built reachable from the record,
// which FreeCompil releases (the sanitizer build reports any leak); the record can be
// compiled into again.
TEST(CompileFormula, FailureHalfWayIsReleasable) {
  Pool({1, 2});
  const char* cases[] = {
      "+Ln(Ca)+Ex(Cb*(Ca+Sr(Cb)*Pg))",
      "+(Ca+Ln(Cb))*Bd(Ca,Cb)*Ns(Ca,F",
      "+Tt(Ca)*Ln(Ex(Cb)+Bd(Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca,Ca))",
      "+Ln(Ca)*(Cb+(Ca*Ex(Cb)",
  };
  for (const char* text : cases) {
    Compiled c;
    EXPECT_EQ(CompileInto(c, text), kRangeError) << text;
    ASSERT_EQ(CompileInto(c, "+Ca*Ln(Cb)"), 0);
    EXPECT_EQ(DumpCompil(c.f), "OpStart Ca; OpNested {OpStart Cb}; OpLn Result@1; OpMultiply FuncResult");
  }
}

namespace {

long Samples(long ci) {
  const char* env = std::getenv("QUELLAR_PROPERTY_SAMPLES");
  return env ? std::atol(env) : ci;
}

// Every slot that runs of an accepted formula holds an operation with an operand.
void ExpectWellFormed(const Compil* f, const std::string& text) {
  for (int32_t i = 0; i < f->Stop; ++i) {
    const Slot& s = f->Slots[i];
    ASSERT_NE(s.op, OpNone) << text << " slot " << i;
    ASSERT_NE(s.any, nullptr) << text << " slot " << i;
    if (s.op == OpNested) ExpectWellFormed(s.formula, text);
  }
}

// The evaluation program and the slots give the same bits, faults and aborts.
void ExpectSameValue(const Compil* f, const std::string& text) {
  auto run = [f](bool program, Real& v, bool& fault) {
    ClearFaults();
    int code = 0;
    try {
      v = program ? EvaluateCompil(f) : EvaluateSlots(f);
    } catch (const Abort& a) {
      code = a.code;
    }
    fault = FaultPending();
    ClearFaults();
    return code;
  };
  Real a = 0, b = 0;
  bool fa = false, fb = false;
  int code = run(true, a, fa);
  EXPECT_EQ(code, run(false, b, fb)) << text;
  if (code == 0) {
    EXPECT_EQ(fa, fb) << text;  // after an abort the flags are not looked at
  }
  EXPECT_EQ(std::memcmp(&a, &b, 10), 0) << text;
}

// A random formula of the internal form.
std::string RandomFormula(std::mt19937& rng, int depth) {
  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  std::vector<std::string> names = {"Ca", "Cb", "Cc", "Fa", "Fb", "Ab", "Dc", "Pa"};
  auto item = [&](int d) -> std::string {
    auto r = rng() % 10;
    if (d <= 0 || r < 6) return pick(names);
    if (r < 8) return "(" + RandomFormula(rng, d - 1) + ")";
    if (r < 9) return pick({"Ln(", "Ld(", "Ex(", "Ed(", "Sr("}) + RandomFormula(rng, d - 1) + ")";
    return pick({"Tt(Ca)", "Bd(Ca,Cb)", "Ns(Cb,Ca,Cc)"});
  };
  std::string t = (rng() % 2) ? "+" : "-";
  int terms = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < terms; ++i) {
    if (i > 0) t += pick({"+", "-"});
    int factors = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < factors; ++j) {
      if (j > 0) t += pick({"*", "/"});
      t += item(depth);
      if (rng() % 5 == 0) t += "^" + (rng() % 2 ? pick(names) : "(" + RandomFormula(rng, depth - 1) + ")");
    }
  }
  return t;
}

}  // namespace

// Random byte strings and mutated formulas: each is compiled, refused with a fault or
// refused with the range error, never anything else; an accepted one is well formed and
// every record is released.
TEST(CompileFormula, RandomTextsNeverCrash) {
  Pool({1, 2, 3});
  std::mt19937 rng(20261214);
  const std::string alphabet = "+-*/^(),;ACDFPBELNSTadfnrstxg`~{|}Z%0 ";
  long samples = Samples(3000);
  long accepted = 0, faults = 0, ranges = 0;
  for (long n = 0; n < samples; ++n) {
    std::string text;
    if (n % 2 == 0) {
      size_t len = rng() % 24;
      for (size_t i = 0; i < len; ++i)
        text += rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    } else {
      text = RandomFormula(rng, 3);
      int edits = static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text.erase(at, 1); break;
          case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
          default: text[at] = alphabet[rng() % alphabet.size()]; break;
        }
      }
    }
    Text t;
    for (char ch : text) t.push_back(static_cast<char16_t>(static_cast<unsigned char>(ch)));
    if (rng() % 16 == 0 && !t.empty()) t[static_cast<size_t>(rng() % t.size())] = u'\u4e00';
    Compiled c;
    try {
      CompileFormula(t, c.f, c.errors);
      if (c.errors == 0) {
        ++accepted;
        ExpectWellFormed(c.f, text);
        // an accepted formula has its evaluation program, which agrees with its slots
        ASSERT_NE(c.f->Program, nullptr) << text;
        ExpectSameValue(c.f, text);
      } else {
        ASSERT_GT(c.errors, 0) << text;
        ++faults;
      }
    } catch (const Abort& a) {
      ASSERT_EQ(a.code, kRangeError) << text;
      ++ranges;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(faults, 0);
  EXPECT_GT(ranges, 0);
}
