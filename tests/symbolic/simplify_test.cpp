// The simplifier passes and the driver on fixed texts: each row starts from a fresh
// pool, pools the listed values in order (so that they get the names Ca, Cb, ...),
// runs one routine and compares the text and the values the routine pooled.
#include "symbolic/formula.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include "failure_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace quellar;
using qtest::FailureOf;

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

// Each user formula, prepared with a fresh pool, simplified and displayed, shows as given.
void ExpectShown(const std::vector<std::pair<const char*, const char*>>& cases) {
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
  ExpectShown(cases);
}

// Rules that, read literally, changed a formula's value or broke its text; each row
// gives the user formula, the display form it reads back now, and (in the comment) the
// form it read back before the rule was mended.
TEST(Simplify, KeepsTheValueWhereLiteralRulesChangedIt) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"A1/F1/F2/F1", "A1/F2/F1^2"},              // A1*F2/F1^2
      {"A1*F1/F2/F1^3", "A1/F2/F1^2"},            // A1*F2/F1^2
      {"F1*(F2+F2*F3)/F1^2", "(F2+F2*F3)/F1"},    // F2^(2)*F3/F1
      {"F1*(F2+F1)*F1", "F1^2*(F2+F1)"},          // F1^3*(F2)
      {"F2^2/(F2^.5)^1e2/F2", "F2/F2^0.5^100"},   // F2^0.5^100
      {"F1/F1^2", "F1^(-1)"},                     // /F1
      {"F2/2/4*F1", "F2/8*F1"},                   // F2/0.5*F1
      {"F1/2*0*F2", "F1/2*0*F2"},                 // F1/0*F2
      {"Exp(F1*-F2)", "Exp(-F1*F2)"},             // -Exp(F1*F2)
      {"(F2*-A1)^2", "(-F2*A1)^2"},               // -(F2*A1)^2
      {"F1*1/1+F4", "F1+F4"},                     // F1*F4
      {"A1*1/1-F2", "A1-F2"},                     // -A1*F2
      {"F1/1/1-A6", "F1-A6"},                     // F1/-A6
      {"F7/F5/(1^1*1^10*F3)", "F7/F5/F3"},        // F7/F5//F3
      {"Ln(F1*F3)^(2-2)*F2", "F2"},               // Ln1*F2
      {"F2*(A1^2^(0))^1", "F2*1"},                // F2*A1^1^1
      {"F1+(F2+(F3+F6)*F4+2)+(3+F5)", "F1+(F2+(F3+F6)*F4+2)+(3+F5)"},  // F1+(F2+(F3+F6)*F4-1)+F5)
  };
  ExpectShown(cases);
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
               // a plain factor of one term passes the sign to the term around it
               {"+Fa*(Fb*-Fc)", {}, "-Fa*(Fb*Fc)", {}},
               // a function's argument, a power or a sum keeps it: its first term takes it
               {"+Ex(Fa*-Fb)", {}, "+Ex(-Fa*Fb)", {}},
               {"+(Fa*-Fb)^Cc*Fd", {}, "+(-Fa*Fb)^Cc*Fd", {}},
               {"+Fd^(Fa*-Fb)", {}, "+Fd^(-Fa*Fb)", {}},
               {"+Fa*(Fb*(Fc)*-Fd+Fe)", {}, "+Fa*(-Fb*(Fc)*Fd+Fe)", {}},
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
               // a run that begins inside a group ends at its ")"
               {"+Fa+(Fb+(Fc+Ff)*Fd+Ca)+(Cb+Fe)", {2, 3}, "+Fa+(Fb+(Fc+Ff)*Fd+Ca)+(Cb+Fe)", {}},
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
               // a first constant that divides: /2/4 = /8, /2*4 = /0.5
               {"+Fb/Ca/Cb*Fa", {2, 4}, "+Fb/Cc*Fa", {{"Cc", 8.0L}}},
               {"+Fb/Ca*Cb*Fa", {2, 4}, "+Fb/Cc*Fa", {{"Cc", 0.5L}}},
               {"+Fb/Ca*Cb*Fa", {2, 0}, "+Fb/Ca*Cb*Fa", {}},  // /2*0 is no division by 0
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
               // the divisor form keeps the operator after the first occurrence
               {"+Aa/Fa/Fb/Fa", {}, "+Aa/Fb/Fa^(+Cc)", {{"Cc", 2.0L}}},
               {"+Ca*Fa/Fb/Fa^Cb", {2, 3}, "+Ca/Fb/Fa^(+Ca)", {}},
               // a first factor merged into a negative power stays in place
               {"+Fa/Fa^Ca", {2}, "+Fa^(+Cc)", {{"Cc", -1.0L}}},
               {"+Fa/Fb/Fa^Ca", {2}, "+Fa^(+Cc)/Fb", {{"Cc", -1.0L}}},
               // the scan goes on after the merged occurrence, not inside a group
               {"+Fa*(Fb+Fa)*Fa", {}, "+Fa^(+Cb)*(Fb+Fa)", {{"Cb", 2.0L}}},
               {"+Fa*(Fb+Fb*Fc)/Fa^Ca", {2}, "+(Fb+Fb*Fc)/Fa^(+Cb)", {{"Cb", 1.0L}}},
               // a chain a^b^c is (a^b)^c: it takes no part
               {"+Fb^Ca/Fb^Cb^Cc/Fb", {2, 3, 4}, "+Fb^(+Ce)/Fb^Cb^Cc", {{"Ce", 1.0L}}},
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
               // divisors 1 one after the other
               {"+Fa*Ca/Ca", {1}, "+Fa", {}},
               {"+Fa/Ca/Ca", {1}, "+Fa", {}},
               {"+Fa/Ca/Ca/Fb", {1}, "+Fa//Fb", {}},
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
               // the base raised to 0 is a function value or a whole chain
               {"+Ln(+Fa*Fc)^(+Ca)*Fb", {0}, "+Cb*Fb", {{"Cb", 1.0L}}},
               {"+Fb*Aa^Cb^(+Ca)^Cc", {0, 2, 3}, "+Fb*Cd^Cc", {{"Cd", 1.0L}}},
           });
}
