// The simplifier passes and the driver on fixed texts: each row starts from a fresh
// pool, pools the listed values in order (so that they get the names Ca, Cb, ...),
// runs one routine and compares the text and the values the routine pooled.
#include "symbolic/formula.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace quellar;

namespace {

struct PassCase {
  const char* input;
  std::vector<Real> pooled;                          // pooled before the call, as Ca, Cb, ...
  const char* expected;
  std::vector<std::pair<const char*, Real>> values;  // pool entries expected afterwards
};

void RunCases(const char* pass, const std::function<void(Text&)>& routine, const std::vector<PassCase>& cases) {
  for (const PassCase& c : cases) {
    ResetConstantPool();
    for (Real v : c.pooled) PoolConstant(v);
    Text t = ToText(c.input);
    routine(t);
    EXPECT_EQ(ToUtf8(t), c.expected) << pass << "(" << c.input << ")";
    for (const auto& [name, value] : c.values)
      EXPECT_EQ(PooledValue(ToText(name)), value) << pass << "(" << c.input << ") " << name;
  }
}

template <class F>
int FailureOf(F&& body) {
  try {
    body();
  } catch (const Abort& a) {
    return a.code;
  }
  return 0;
}

}  // namespace

TEST(Simplify, MergesFoldsAndTidies) {
  RunCases("Simplify", Simplify,
           {
               {"+Fa*Fa", {}, "+Fa^Cb", {{"Ca", 1.0L}, {"Cb", 2.0L}}},
               {"+Fa/Fa", {}, "+Fa^Cc", {{"Ca", 1.0L}, {"Cb", -1.0L}, {"Cc", 0.0L}}},
               {"+Ca-(Fa+Cb)+Cc", {2, 3, 4}, "+Cd-(Fa+Cb)", {{"Cd", 6.0L}}},
               {"", {}, "+Ca", {{"Ca", 0.0L}}},
               {"+", {}, "+Ca", {{"Ca", 0.0L}}},
               // groups: simplified from the inside, signs and parentheses tidied
               {"+(+(Fa))", {}, "+Fa", {}},
               {"+Ca*(+Cb*Fa)", {2, 3}, "+Cc*Fa", {{"Cc", 6.0L}}},
           });
}

TEST(Simplify, UserFormulasReadBackSimplified) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2-(F1+3)+4", "6-(F1+3)"},
      {"F1*F1", "F1^2"},
      {"F1/F1", "F1^0"},
      {"F1^A1/F1", "F1^(A1-1)"},
      {"F1*F2*F1", "F1^2*F2"},
      {"1*F1*1", "F1"},
      {"F1+0-F2", "F1+0-F2"},  // the zero stands at an even position of its segment
  };
  for (const auto& [user, shown] : cases) {
    ResetConstantPool();
    Text t = ToText(user);
    int16_t errors = 0;
    PrepareFormula(t, errors);
    ASSERT_EQ(errors, 0) << user;
    Simplify(t);
    DisplayFormula(t);
    EXPECT_EQ(ToUtf8(t), shown) << user;
  }
}

TEST(CleanOperators, JoinsOperatorsAndCarriesSigns) {
  RunCases("CleanOperators", CleanOperators,
           {
               {"+Fa*-Fb", {}, "-Fa*Fb", {}},
               {"+(Fa+(Fb))*-Fc", {}, "-(Fa+(Fb))*Fc", {}},
               {"+Fa--Fb", {}, "+Fa+Fb", {}},
               {"+Fa+-Fb", {}, "+Fa-Fb", {}},
               {"+Fa*+Fb", {}, "+Fa*Fb", {}},
               {"-Fa-Fb*-Fc", {}, "-Fa+Fb*Fc", {}},
               {"+(+Fa)^+Fb", {}, "+(Fa)^Fb", {}},
               {"+Fa/*Fb/)", {}, "+Fa/Fb)", {}},
               {"+Fa-)", {}, "+Fa)", {}},
               {"+()", {}, "+)", {}},  // an empty group leaves a lone ")" for the compiler to refuse
               {",Ca*-Cb", {}, "+Ca*Cb", {}},
           });
}

TEST(UnwrapGroups, RemovesOnlyParenthesesThatDoNotMatter) {
  RunCases("UnwrapGroups", UnwrapGroups,
           {
               {"+Ca/(Fa*Fb)", {}, "+Ca/Fa/Fb", {}},
               {"+Ca/(Fa^Cb*Fc)", {}, "+Ca/Fa^Cb/Fc", {}},
               {"+Ca/(Fa/(Fb*Fc))", {}, "+Ca/Fa*(Fb*Fc)", {}},  // the inner group waits for a later call
               {"+Ca^(Fa^Cb)", {}, "+Ca^(Fa^Cb)", {}},
               {"+(Fa^Cb)^Cc", {}, "+Fa^Cb^Cc", {}},
               {"+Ca^(Fa)", {}, "+Ca^Fa", {}},
               {"+(Fa+Fb)", {}, "+(Fa+Fb)", {}},
               {"+(-Fa)", {}, "+(-Fa)", {}},
               {"+Ex(Fa)", {}, "+Ex(Fa)", {}},
               {"+Ex((Fa))", {}, "+Ex(Fa)", {}},
               {"+(Fa*Fb)^Cc", {}, "+(Fa*Fb)^Cc", {}},
               {"+Ca^(Fa*Fb)", {}, "+Ca^(Fa*Fb)", {}},
               {"+(Fa)*(Fb)", {}, "+Fa*(Fb)", {}},  // resumes two places after the former ")"
           });
}

TEST(FoldSums, CombinesOnePairOfAddedConstants) {
  RunCases("FoldSums", FoldSums,
           {
               {"+Ca+Cb-Cc", {2, 3, 4}, "+Cd-Cc", {{"Cd", 5.0L}}},
               {"-Ca+Cb", {2, 3}, "-Cc", {{"Cc", -1.0L}}},
               {"+Ca+Cb*Fa", {2, 3}, "+Ca+Cb*Fa", {}},
               {"+Ca-(Fa+Cb)+Cc", {2, 3, 4}, "+Cd-(Fa+Cb)", {{"Cd", 6.0L}}},
               {"+Fa*Ca+Cb-Cc", {2, 3, 4}, "+Fa*Ca+Cd", {{"Cd", -1.0L}}},
               {"+Ca+Ln(Cb)+Cc", {2, 3, 4}, "+Ca+Ln(Cb)+Cc", {}},
           });
}

TEST(FoldProducts, MultipliesConstantFactors) {
  RunCases("FoldProducts", FoldProducts,
           {
               {"+Ca*Cb*Fa", {2, 3}, "+Cc*Fa", {{"Cc", 6.0L}}},
               {"+Fa*Ca*Cb", {2, 3}, "+Fa*Ca*Cb", {}},  // the last factor is no candidate
               {"-Ca*Fa", {2}, "+Cb*Fa", {{"Cb", -2.0L}}},
               {"-Ca^Fa", {2}, "-Ca^Fa", {}},
               {"+Ca/Cb*Fa", {3, 4}, "+Cc*Fa", {{"Cc", 0.75L}}},
               {"+Ca*Fa*Cb*Fb", {2, 3}, "+Cc*Fa*Fb", {{"Cc", 6.0L}}},
               {"+Ca*(Fa+Fb)*Cb*Fc", {2, 3}, "+Cc*(Fa+Fb)*Fc", {{"Cc", 6.0L}}},
               {"+Ca*Fa^Cb*Fb", {2, 3}, "+Ca*Fa^Cb*Fb", {}},  // a power ends the search
           });
}

TEST(FoldProducts, DivisionByConstantZeroIsFloatingPointFault) {
  ResetConstantPool();
  PoolConstant(2.0L);
  PoolConstant(0.0L);
  Text t = ToText("+Ca/Cb*Fa");
  EXPECT_EQ(FailureOf([&] { FoldProducts(t); }), kFloatingPoint);
}

TEST(MergePowers, JoinsRepeatedVariablesOfAProduct) {
  RunCases("MergePowers", MergePowers,
           {
               {"+Fa*Fb*Fa", {}, "+Fa^(+Cb)*Fb", {{"Ca", 1.0L}, {"Cb", 2.0L}}},
               {"+Fa^Aa/Fa", {}, "+Fa^(+Aa+Ca)", {{"Ca", -1.0L}}},
               {"+Fa*Fa^Cb", {1, 3}, "+Fa^(+Cc)", {{"Cc", 4.0L}}},
               {"+Ca*Fa*Fb/Fa^Cb", {2, 3}, "+Ca*Fb/Fa^(+Ca)", {{"Cc", 1.0L}, {"Cd", -2.0L}}},  // divisor form
               {"+Fa^Fa", {}, "+Fa^Fa", {}},  // an exponent is no occurrence
           });
}

TEST(DropOnes, RemovesFactorsDivisorsAndExponentsOne) {
  RunCases("DropOnes", DropOnes,
           {
               {"+Fa*Ca*Fb", {1}, "+Fa*Fb", {}},
               {"+Fa/Ca*Fb", {1}, "+Fa/Ca*Fb", {}},
               {"+Fa*Fb/Ca", {1}, "+Fa*Fb", {}},
               {"+Fa^(+Ca)", {1}, "+Fa", {}},
               {"+Ca*Fb", {1}, "+Fb", {}},
               {"+Fa*Ca/Fb", {1}, "+Fa*/Fb", {}},  // CleanOperators joins the two operators
               {"+Fa*Ca^(Fb+Fc)*Fd", {1}, "+Fa*Ca*Fd", {}},
               {"+Ca/Fa", {1}, "+Ca/Fa", {}},
           });
}

TEST(DropZeros, RemovesZeroTermsAtOddPositions) {
  std::vector<Real> toZ;  // Ca..Cy hold 1..25, Cz holds 0
  for (int v = 1; v <= 25; ++v) toZ.push_back(v);
  toZ.push_back(0.0L);
  RunCases("DropZeros", DropZeros,
           {
               {"-Ca*(Fb+Cz-Fc)", toZ, "-Ca*(Fb-Fc)", {}},
               {"+Fa*(Fb+Cz-Fc)", toZ, "+Fa*(Fb-Fc)", {}},  // the zero stands at position 9 here too
               {"+Fa+Ca-Fb", {0}, "+Fa-Fb", {}},
               {"+Fa*Fb+Ca-Fc", {0}, "+Fa*Fb+Ca-Fc", {}},  // position 8: not looked at
               {"+Fb^(+Ca)*Fc", {0}, "+Cb*Fc", {{"Cb", 1.0L}}},
               {"-Fa*(Fb+Fc)^(-Ca)*Fd", {0}, "-Fa*Cb*Fd", {{"Cb", 1.0L}}},
               {"+Fa*(+Ca)", {0}, "+Fa*(+Ca)", {}},  // a zero alone in a group stays
           });
}
