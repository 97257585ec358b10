// The differentiator on fixed terms: one derivative term per occurrence, each rule of
// the table, and the forms that count an error.
#include "symbolic/differentiate.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quellar;

namespace {

struct DerivativeCase {
  const char* text;
  std::vector<Real> pooled;  // pooled before the call, as Ca, Cb, ...
  const char* expected;      // derivative by Fa
  int errors;
  std::vector<std::pair<const char*, Real>> values;
};

void RunCases(const std::vector<DerivativeCase>& cases) {
  for (const DerivativeCase& c : cases) {
    ResetConstantPool();
    for (Real v : c.pooled) PoolConstant(v);
    int16_t errors = 0;
    Text d = Differentiate(ToText(c.text), u"Fa", errors);
    EXPECT_EQ(ToUtf8(d), c.expected) << c.text;
    EXPECT_EQ(errors, c.errors) << c.text;
    for (const auto& [name, value] : c.values) EXPECT_EQ(PooledValue(ToText(name)), value) << c.text << " " << name;
  }
}

}  // namespace

TEST(Differentiate, ProductRuleAndPlainOccurrences) {
  RunCases({
      {"+Ca*Fa*Fb", {3}, "+Ca*Cb*Fb", 0, {{"Cb", 1.0L}}},
      {"+Fa*Fa", {}, "+Ca*Fa+Fa*Ca", 0, {{"Ca", 1.0L}}},
      {"+Ca+Fb", {3}, "", 0, {}},
      {"+Ca/Fa", {5}, "-+Ca*Cb/(Fa)^Cc", 0, {{"Cb", 1.0L}, {"Cc", 2.0L}}},
      {"+Ca*(Fa+Fa*Fb)", {3}, "+Ca*(+Cb+Cb*Fb)", 0, {{"Cb", 1.0L}}},
      {"+Fb-Fa*Fc+Fa", {}, "-Ca*Fc+Ca", 0, {}},  // term by term
      {"+Fb/(Fa+Fc)", {}, "-+Fb*(+Ca)/(+Fa+Fc)^Cb", 0, {{"Cb", 2.0L}}},
      {"+Tt(Ca)*Fa", {2}, "+Tt(Ca)*Cb", 0, {}},  // constant lists have no derivative
  });
}

TEST(Differentiate, PowerRules) {
  RunCases({
      {"+Ca*Fa^Cb", {5, 3}, "+Cb*(Cc)*Ca*Fa^Cd", 0, {{"Cc", 1.0L}, {"Cd", 2.0L}}},
      {"-Fa^Cb", {7, 2}, "-Cb*(Cc)**Fa", 0, {{"Cc", 1.0L}}},
      {"+Ca/Fa^Cb", {5, 3}, "+Cd*(Cc)*Ca*Fa^Ce", 0, {{"Cc", 1.0L}, {"Cd", -3.0L}, {"Ce", -4.0L}}},
      {"+Fa^Ab*Fc", {}, "+(Ab)*(Ca)*+*Fa^(Ab+Cb)*Fc", 0, {{"Ca", 1.0L}, {"Cb", -1.0L}}},
      {"+Fc/Fa^Ab", {}, "+(-(Ab))*(Ca)*+Fc*Fa^(-(Ab)+Cb)", 0, {{"Cb", -1.0L}}},
      {"+Fa^(Ab+Ac)", {}, "+(Ab+Ac)*(Ca)*+*Fa^(Ab+Ac+Cb)", 0, {{"Cb", -1.0L}}},
      {"+Fc/Fa^(Ab)", {}, "-(Ab)*(Ca)*+Fc*Fa^(-(Ab+Ca))", 0, {}},
      {"+(Fa+Fb)^Cb", {0, 3}, "+Cb*(+Cc)**(Fa+Fb)^Cd", 0, {{"Cc", 1.0L}, {"Cd", 2.0L}}},
      // a chain a^b^c is (a^b)^c: the whole of a^b is the base of the last power
      {"+Fa^Ca^Cb*Fb", {2, 3}, "+Cb*(+Ca*(Cc)**Fa)**(Fa^Ca)^Ca*Fb", 0, {{"Cc", 1.0L}}},
      {"+Fc^(Fb^Cb)^Cc^Cd*Fa", {5, 2, 3, 4}, "+Fc^(Fb^Cb)^Cc^Cd*Ce", 0, {{"Ce", 1.0L}}},  // an exponent is no base
  });
}

TEST(Differentiate, Functions) {
  const Real ln10 = std::log(10.0L);
  RunCases({
      {"+Ln(Fa)", {}, "+(+Ca)/(+Fa)", 0, {{"Ca", 1.0L}}},
      {"+Ex(Ca*Fa)", {3}, "+(+Ca*Cb)*Ex(+Ca*Fa)", 0, {{"Cb", 1.0L}}},
      {"+Sr(Fa)", {}, "+Cb*(+Ca)/Sr(+Fa)", 0, {{"Ca", 1.0L}, {"Cb", 0.5L}}},
      {"+Ed(Fa)", {}, "+Cb*(+Ca)*Ed(+Fa)", 0, {{"Cb", ln10}}},
      {"+Fb/Ln(Fa)", {}, "-+Fb*(+Ca)/((+Fa)*(Ln(+Fa))^Cb)", 0, {{"Cb", 2.0L}}},
      {"+Fb/Sr(Fa)", {}, "-(+Fb*(+Ca)/((Cb)*(+Fa)^Cc))", 0, {{"Cb", 2.0L}, {"Cc", 1.5L}}},
      {"+Ln(Fb)*Ex(Fa)", {}, "+Ln(Fb)*(+Ca)*Ex(+Fa)", 0, {}},
  });
}

TEST(Differentiate, FormsThatCannotBeDifferentiatedCountErrors) {
  RunCases({
      {"+Ca^Fa", {2}, "", 1, {}},
      {"+Fa*Ca^Fa", {2}, "", 1, {}},           // also drops what the term had given
      {"+Ca/Ex(Fa)", {2}, "", 1, {}},
      {"+Ca/Ed(Fa)", {2}, "", 1, {}},
      {"+Ld(Fa)", {}, "", 1, {}},
      {"+Fb^(Fa+Ca)", {2}, "", 1, {}},         // an exponent that holds the variable
      {"+Ca^Fa+Fa", {2}, "", 1, {}},           // later terms stop once an error is counted
      {"+Fa+Ca^Fa", {2}, "+Cb", 1, {}},
  });
}

// Every term of the form counts its error: a text of more such terms than a 16-bit count
// holds leaves the count at its largest (it used to abort the call with an integer
// overflow, while the other counts of errors saturate).
TEST(Differentiate, ErrorCountSaturates) {
  ResetConstantPool();
  PoolConstant(2);
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "+Ca^Fa";
  int16_t errors = 0;
  EXPECT_EQ(Differentiate(ToText(text), u"Fa", errors), u"");
  EXPECT_EQ(errors, 32767);
  errors = 32766;
  EXPECT_EQ(Differentiate(u"+Ld(Fa)+Ca^Fa+Ca^Fa", u"Fa", errors), u"");
  EXPECT_EQ(errors, 32767);
}

TEST(Differentiate, UnclosedGroupIsRangeError) {
  ResetConstantPool();
  int16_t errors = 0;
  try {
    Differentiate(u"+Fa*(Fa", u"Fa", errors);
    FAIL();
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kRangeError);
  }
}
