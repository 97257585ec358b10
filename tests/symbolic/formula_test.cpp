/*
 * Tests how user formulas are rewritten to the internal form with pooled constants, shown back in
 * display form, compiled and evaluated, and how numbers convert between reals and decimal text.
 * Each preparation or display case first resets the constant pool, because constants get the names
 * Ca, Cb and so on in the order they are met, and an equal value reuses its name. ValueOf and
 * ValueOfUser chain PrepareFormula, an optional Simplify, CompileFormula and EvaluateCompil, so
 * value tests depend on the global value cells VarA, VarF and VarP set just before them. The
 * number tests check the fixed and scientific texts, their read-back bounds over random samples,
 * and the rounding and error positions of DecimalToReal.
 */
#include "platform/fpenv.h"
#include "symbolic/compil.h"
#include "symbolic/formula.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include "failure_of.h"
#include "host/comma_locale.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace quellar;
using qtest::FailureOf;

namespace {

using Pool = std::vector<std::pair<const char*, Real>>;  // pool names and their values

// Value of an internal-form text, compiled and evaluated against the value cells.
Real ValueOf(const Text& internal) {
  // The compil from NewCompil is released by FreeCompil before returning, on the error path as
  // well.
  CompilPtr c = NewCompil();
  int16_t errors = 0;
  CompileFormula(internal, c, errors);
  EXPECT_EQ(errors, 0) << ToUtf8(internal);
  // On a compile error the result is a quiet NaN instead of an evaluation of the compil; the
  // EXPECT above has already recorded the failure.
  const Real v = errors == 0 ? EvaluateCompil(c) : std::numeric_limits<Real>::quiet_NaN();
  FreeCompil(c);
  return v;
}

// Runs the whole user path: preparation to internal form, then Simplify if asked, then ValueOf.
// The pool is not reset here, so callers reset it before each formula.
Real ValueOfUser(const char* user, bool simplify = false) {
  Text t = ToText(user);
  int16_t errors = 0;
  PrepareFormula(t, errors);
  EXPECT_EQ(errors, 0) << user;
  if (simplify) Simplify(t);
  return ValueOf(t);
}

// Only the listed names are checked, so a case with an empty pool asserts nothing about the pool.
void ExpectPool(const Pool& pool, const std::string& row) {
  for (const auto& [name, value] : pool) EXPECT_EQ(PooledValue(ToText(name)), value) << row << " " << name;
}

}  // namespace

// ---- preparation ---------------------------------------------------------------------

struct PrepareCase {
  const char* user;
  const char* internal;
  // The reported count sums error positions instead of counting errors: "1.2.3*F1" fails at
  // position 4 of its number and reports 4.
  int errors;
  // Pool entries expected after preparation, as a name and its value.
  Pool pool;
};

TEST(PrepareFormula, RewritesUserForm) {
  // An index n becomes the character with code 96+n (1 is 'a', 12 is 'l', 30 is '~'). A '-' before
  // a number folds into the pooled constant and leaves a '+' (F1-2.5E-3 pools -0.0025 as Ca), and
  // a repeated value reuses its name (2.5 twice gives Ca twice).
  const std::vector<PrepareCase> cases = {
      {"2*F1 + A12*Log10(P3)", "+Ca*Fa+Al*Ld(Pc)", 0, {{"Ca", 2.0L}}},
      {"F1-2.5E-3", "+Fa+Ca", 0, {{"Ca", -0.0025L}}},
      {"((F1))", "+(+(Fa))", 0, {}},
      {"(((F1)))", "+(+(+(Fa)))", 0, {}},
      {"exp(F1)", "+exp(Fa)", 0, {}},  // a lower-case "e" is no function letter
      {"Sqrt(F1)", "+Sqrt(Fa)", 1, {}},
      {"Tt(2)+Bd(1,2)", "+Tt(Ca)+Bd(Cb,Ca)", 0, {{"Ca", 2.0L}, {"Cb", 1.0L}}},
      {"C2", "+Cb", 0, {}},
      {"-F1", "-Fa", 0, {}},
      {"Exp(F1)+EDC(F2)-LN(F3)*Srt(P1)/LOG10(A30)+ln(D12)", "+Ex(Fa)+Ed(Fb)-Ln(Fc)*Sr(Pa)/Ld(A~)+ln(Dl)", 0, {}},
      {"Ns(1,2,)*T", "+Ns(Ca,Cb,)*T", 0, {{"Ca", 1.0L}, {"Cb", 2.0L}}},
      {"Lx(F1)+Ey(F2)", "+Lx(Fa)+Ey(Fb)", 2, {}},
      {".5+5.+1e3-7E+2", "+Ca+Cb+Cc+Cd", 0, {{"Ca", 0.5L}, {"Cb", 5.0L}, {"Cc", 1000.0L}, {"Cd", -700.0L}}},
      {"F1*-2", "+Fa*+Ca", 0, {{"Ca", -2.0L}}},
      {"2.5+F1+2.5", "+Ca+Fa+Ca", 0, {{"Ca", 2.5L}}},
      // A bad number or index still yields a name; the error position is counted.
      {"1.2.3*F1", "+Ca*Fa", 4, {{"Ca", 1.2L}}},
      {"F1+1E+", "+Fa+Ca", 4, {{"Ca", 1.0L}}},
      {"F1+1Ex", "+Fa+Ca", 3, {{"Ca", 1.0L}}},
      {"Fx+2", "+F`+Ca", 1, {{"Ca", 2.0L}}},
      {"F1x2", "+FaxCa", 0, {{"Ca", 2.0L}}},
      {"Fx2", "+F`", 1, {}},
      {"2*F", "+Ca*F`", 1, {{"Ca", 2.0L}}},
      // "-" joins the number after it only when the number is no base of a power.
      {"-2^2", "-Ca^Ca", 0, {{"Ca", 2.0L}}},
      {"A1-10^P1", "+Aa-Ca^Pa", 0, {{"Ca", 10.0L}}},
      {"F1^-2", "+Fa^+Ca", 0, {{"Ca", -2.0L}}},
      {"F1^-2^3", "+Fa^+Ca^Cb", 0, {{"Ca", -2.0L}, {"Cb", 3.0L}}},
      {"-2^-2", "-Ca^+Cb", 0, {{"Ca", 2.0L}, {"Cb", -2.0L}}},
      {"F1-2*F2^2", "+Fa+Ca*Fb^Cb", 0, {{"Ca", -2.0L}, {"Cb", 2.0L}}},
      {"(-2.5E1^F1)", "+(-Ca^Fa)", 0, {{"Ca", 25.0L}}},
  };
  for (const auto& c : cases) {
    // Reset so that the first constant of each case is named Ca.
    ResetConstantPool();
    Text t = ToText(c.user);
    // Starting at -7 shows that PrepareFormula sets the count instead of adding to it, since clean
    // cases expect exactly 0.
    int16_t errors = -7;
    PrepareFormula(t, errors);
    EXPECT_EQ(ToUtf8(t), c.internal) << c.user;
    EXPECT_EQ(errors, c.errors) << c.user;
    ExpectPool(c.pool, c.user);
  }
}

// Each text ends where preparation still needs a character (nothing at all, or a lone function or
// exponent letter at the end), and this fails with kRangeError instead of adding to the error
// count.
TEST(PrepareFormula, ReadingPastTheTextIsRangeError) {
  for (const char* user : {"", "   ", "F1+L", "F1*E", "S", "2*Ln(F1)-2E", "3e"}) {
    ResetConstantPool();
    Text t = ToText(user);
    int16_t errors = 0;
    EXPECT_EQ(FailureOf([&] { PrepareFormula(t, errors); }), kRangeError) << user;
  }
}

TEST(PrepareFormula, NumberBeyondRealRangeIsFloatingPointFault) {
  ResetConstantPool();
  // 1E5000 lies beyond the range of Real, so reading it raises kFloatingPoint instead of counting
  // an error.
  Text t = u"F1*1E5000";
  int16_t errors = 0;
  EXPECT_EQ(FailureOf([&] { PrepareFormula(t, errors); }), kFloatingPoint);
}

// The error count adds error positions; a long bad number must not wrap it round.
TEST(PrepareFormula, ErrorCountSaturates) {
  ResetConstantPool();
  // The number is 40000 zeros followed by "1..". It reads as 1, but its error falls at the second
  // '.', a position past 40000 that int16_t can't hold, so the count must stop at 32767.
  Text t = ToText("F1+" + std::string(40000, '0') + "1..");
  int16_t errors = 0;
  PrepareFormula(t, errors);
  EXPECT_EQ(ToUtf8(t), "+Fa+Ca");
  EXPECT_EQ(PooledValue(u"Ca"), 1.0L);
  EXPECT_EQ(errors, 32767);
}

// PoolCount is one more than the number of constants, since PoolValues reads slots 1 to
// PoolCount-1. So 29 constants give 30, and a 30th constant raises kRangeError.
TEST(PrepareFormula, ThirtiethConstantIsRangeError) {
  ResetConstantPool();
  std::string user = "F1";
  for (int n = 1; n <= 29; ++n) user += "+" + std::to_string(n);
  Text t = ToText(user);
  int16_t errors = 0;
  PrepareFormula(t, errors);
  EXPECT_EQ(PoolCount, 30);
  Text more = ToText(user + "+30");
  // Reset so that "more" fails on its own 30th constant and not on constants left over from the
  // first text.
  ResetConstantPool();
  EXPECT_EQ(FailureOf([&] { PrepareFormula(more, errors); }), kRangeError);
}

// A user formula keeps the meaning of the language: "^" binds the number before it
// before a "-" does.
TEST(PrepareFormula, KeepsThePrecedenceOfPowers) {
  // With A1=1, F1=2 and P1=2, A1-10^P1 is 1-100=-99 and 2-F1^P1 is 2-4=-2.
  VarA[1] = 1.0L;
  VarF[1] = 2.0L;
  VarP[1] = 2.0L;
  const std::vector<std::pair<const char*, Real>> cases = {
      {"-2^2", -4.0L},  {"3-2^2", -1.0L},        {"A1-10^P1", -99.0L}, {"(-2)^2", 4.0L},
      {"-2*F1", -4.0L}, {"F1-2.5E-3", 1.9975L}, {"2-F1^P1", -2.0L},
  };
  for (const auto& [user, value] : cases) {
    ResetConstantPool();
    EXPECT_EQ(ValueOfUser(user), value) << user;
  }
  // A "-" after "^" joins the exponent; the simplifier removes the "+" left before it.
  for (const auto& [user, value] : std::vector<std::pair<const char*, Real>>{
           {"F1^-2", 0.25L}, {"F1^-2^3", 1.0L / 64}, {"-2^-2", -0.25L}}) {
    ResetConstantPool();
    EXPECT_EQ(ValueOfUser(user, true), value) << user;
  }
}

// ---- display -------------------------------------------------------------------------

struct DisplayCase {
  const char* internal;
  Pool pool;
  const char* display;
};

TEST(DisplayFormula, ShowsNamesFunctionsAndConstants) {
  // A negative constant is put in parentheses after '*', '^' or a unary '-', but merges with a '+'
  // before it (+Fa+Cb with Cb=-2.5 shows F1-2.5). A pooled -0 shows as 0.
  const std::vector<DisplayCase> cases = {
      {"+Ca*Fa+Al*Ld(Pc)", {{"Ca", 2.0L}}, "2*F1+A12*Log10(P3)"},
      {"+Fa*Cb", {{"Ca", 1.0L}, {"Cb", -2.5L}}, "F1*(-2.5)"},
      {"+Fa+Cb", {{"Ca", 1.0L}, {"Cb", -2.5L}}, "F1-2.5"},
      {"+Cc*Fa", {{"Ca", 1.0L}, {"Cb", 2.0L}, {"Cc", 12345.678L}}, "1.2345678E+4*F1"},
      {"+Ca+Fa", {{"Ca", -2.0L}}, "-2+F1"},
      {"+(Ca+Fa)", {{"Ca", -2.0L}}, "(-2+F1)"},
      {"-Ca", {{"Ca", -2.0L}}, "-(-2)"},
      {"+Fa^Ca", {{"Ca", -2.0L}}, "F1^(-2)"},
      {"+Fa/Ca", {{"Ca", -0.0L}}, "F1/0"},
      {"+Ex(Fa)-Ed(Fb)+Sr(Pf)/Ln(A~)", {}, "Exp(F1)-Edc(F2)+Srt(P6)/Ln(A30)"},
      {"+Tt(Ca)*Bd(Ca,Cb,)", {{"Ca", 2.0L}, {"Cb", 1.0L}}, "Tt(2)*Bd(2,1,)"},
      {"+Ld(Ex(Dl))", {}, "Log10(Exp(D12))"},
      // A negative base of a power stands in parentheses wherever it stands.
      {"+Ca^Cb", {{"Ca", -4.0L}, {"Cb", 100.0L}}, "(-4)^100"},
      {"-Ca^Cb", {{"Ca", -4.0L}, {"Cb", 100.0L}}, "-(-4)^100"},
      {"+Fa*Ca^Cb", {{"Ca", -4.0L}, {"Cb", 100.0L}}, "F1*(-4)^100"},
      {"+Fa+Ca^Fb", {{"Ca", -4.0L}}, "F1+(-4)^F2"},
      {"+(Ca^Cb)", {{"Ca", -4.0L}, {"Cb", 100.0L}}, "((-4)^100)"},
      {"+Ca^Cb", {{"Ca", -1e-7L}, {"Cb", 3.0L}}, "(-1.E-7)^3"},
  };
  for (const auto& c : cases) {
    ResetConstantPool();
    // Constants are pooled in list order, so the first is Ca and the second Cb. ExpectPool then
    // confirms the names that the case's internal text assumes.
    for (const auto& [name, value] : c.pool) PoolConstant(value);
    ExpectPool(c.pool, c.internal);
    Text t = ToText(c.internal);
    DisplayFormula(t);
    EXPECT_EQ(ToUtf8(t), c.display) << c.internal;
  }
}

TEST(DisplayFormula, PreparedTextReadsBackAsWritten) {
  // Each text is already in display form, so preparing it and showing it again must give the same
  // characters.
  for (const char* user : {"2*F1+A12*Log10(P3)", "-2^2", "A1-10^P1", "F1^(-2)", "-(F1+3)*Exp(-P2)/Srt(A30)",
                           "1.2345678E+4*F1", "Tt(2)*Bd(1,2,)"}) {
    ResetConstantPool();
    Text t = ToText(user);
    int16_t errors = 0;
    PrepareFormula(t, errors);
    DisplayFormula(t);
    EXPECT_EQ(ToUtf8(t), user);
    EXPECT_EQ(errors, 0);
  }
}

// The display form, read back as a user formula, has the value of the internal text.
TEST(DisplayFormula, ReadsBackWithTheSameValue) {
  // F1=4 and F2=3 give the cases that read these cells distinct, nonzero values.
  VarF[1] = 4.0L;
  VarF[2] = 3.0L;
  const std::vector<std::pair<const char*, Pool>> cases = {
      {"+Ca^Cb", {{"Ca", -4.0L}, {"Cb", 2.0L}}},
      {"-Ca^Cb", {{"Ca", -4.0L}, {"Cb", 3.0L}}},
      {"+Fa*Ca^Cb", {{"Ca", -4.0L}, {"Cb", 3.0L}}},
      {"+Fa+Ca^Cb", {{"Ca", -4.0L}, {"Cb", 3.0L}}},
      {"+Fa-Ca^Fb", {{"Ca", -4.0L}}},
      {"+Fa-Ca^Fb", {{"Ca", 4.0L}}},
      {"+Ca+Fa^Cb", {{"Ca", -2.0L}, {"Cb", -2.5L}}},
      {"+Fa^Ca^Cb", {{"Ca", -2.0L}, {"Cb", 3.0L}}},
      {"+(Ca^Cb)/Ca", {{"Ca", -0.5L}, {"Cb", 3.0L}}},
      {"-Ca*Fa/Cb", {{"Ca", -1e-7L}, {"Cb", 4096.0L}}},
  };
  for (const auto& [internal, pool] : cases) {
    ResetConstantPool();
    for (const auto& [name, value] : pool) PoolConstant(value);
    // Value of the internal text with the pool as set. ValueOfUser does not reset the pool, so the
    // numbers in the display are pooled after these.
    const Real before = ValueOf(ToText(internal));
    Text t = ToText(internal);
    DisplayFormula(t);
    const std::string shown = ToUtf8(t);
    // The comparison is exact: the display must keep each constant's digits and every parenthesis
    // the value needs, for example (-4)^3 against -4^3.
    EXPECT_EQ(ValueOfUser(shown.c_str()), before) << internal << " shown as " << shown;
  }
}

// ---- number texts --------------------------------------------------------------------

TEST(NumberText, FixedAndScientificForms) {
  // Fixed texts round to five decimals and drop trailing zeros. Outside 0.001 to 9999 the
  // scientific text keeps up to 15 significant digits, so 123456789012345678 shows as
  // 1.23456789012346E+17.
  const std::vector<std::pair<Real, const char*>> cases = {
      {0.0L, "0"},
      {-0.0L, "0"},
      {2.5L, "2.5"},
      {3.0L, "3"},
      {-2.0L, "-2"},
      {0.0012345L, "0.00123"},
      {1.0L / 3.0L, "0.33333"},
      {-2.0L / 3.0L, "-0.66667"},
      {123.456789L, "123.45679"},
      {0.015625L, "0.01562"},  // exact ties go to the even digit
      {0.046875L, "0.04688"},
      {-0.015625L, "-0.01562"},
      // The fixed range 0.001 <= |v| <= 9999 and around it.
      {0.001L, "0.001"},
      {-0.001L, "-0.001"},
      {0.001, "0.001"},  // the double nearest 0.001 lies above the 80-bit one
      {std::nextafter(0.001L, 0.0L), "1.E-3"},
      {0.0009999L, "9.999E-4"},
      {0.000004L, "4.E-6"},  // would show 0.00000 in fixed notation
      {1e-5L, "1.E-5"},
      {0.0001L, "1.E-4"},
      {9999.0L, "9999"},
      {-9999.0L, "-9999"},
      {9998.999996L, "9999"},
      {std::nextafter(9999.0L, 1e5L), "9.999E+3"},
      {9999.000001L, "9.999000001E+3"},
      {-9999.5L, "-9.9995E+3"},
      {10000.0L, "1.E+4"},
      {12345.678L, "1.2345678E+4"},
      {-2.5E-7L, "-2.5E-7"},
      {123456789012345678.0L, "1.23456789012346E+17"},
      {99999999999999950.0L, "1.E+17"},
      // The ends of the range of reals: four exponent digits.
      {LDBL_MAX, "1.18973149535723E+4932"},
      {-LDBL_MAX, "-1.18973149535723E+4932"},
      {LDBL_MIN, "3.36210314311209E-4932"},
      {LDBL_TRUE_MIN, "3.64519953188247E-4951"},
      {1e1000L, "1.E+1000"},
  };
  // The value is cast to double only for the failure message.
  for (const auto& [v, text] : cases) EXPECT_EQ(ToUtf8(NumberText(v)), text) << static_cast<double>(v);
}

// Stripped fixed form: [-] integer part without leading zeros, optional "." and at
// most 5 decimals ending in a non-zero digit.
bool IsFixedText(const std::string& t) {
  // p skips a leading minus sign.
  size_t p = t.rfind('-', 0) == 0 ? 1 : 0;
  const size_t dot = t.find('.');
  const std::string whole = t.substr(p, dot == std::string::npos ? std::string::npos : dot - p);
  // One to four digits, with no leading zero unless the whole part is the single digit 0; four
  // digits cover 9999.
  if (whole.empty() || whole.size() > 4 || (whole.size() > 1 && whole[0] == '0')) return false;
  if (whole.find_first_not_of("0123456789") != std::string::npos) return false;
  if (dot == std::string::npos) return true;
  const std::string decimals = t.substr(dot + 1);
  // After a dot there must be 1 to 5 decimals and the last must not be 0, since trailing zeros are
  // stripped.
  return !decimals.empty() && decimals.size() <= 5 && decimals.find_first_not_of("0123456789") == std::string::npos &&
         decimals.back() != '0';
}

// Stripped scientific form: [-] digit 1-9, ".", at most 14 digits not ending in 0, "E",
// sign, 1 to 4 digits without a leading zero.
bool IsScientificText(const std::string& t) {
  size_t p = t.rfind('-', 0) == 0 ? 1 : 0;
  // At least five characters follow the sign: a digit, '.', 'E', a sign and one exponent digit, as
  // in "1.E+4".
  if (t.size() < p + 5 || t[p] < '1' || t[p] > '9' || t[p + 1] != '.') return false;
  const size_t e = t.find('E');
  if (e == std::string::npos) return false;
  // These are the digits between '.' and 'E'. There may be none, as in "1.E-3".
  const std::string digits = t.substr(p + 2, e - p - 2);
  if (digits.size() > 14 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!digits.empty() && digits.back() == '0') return false;
  // A sign after 'E' is required, and at least one digit must follow it.
  if (e + 2 >= t.size() || (t[e + 1] != '+' && t[e + 1] != '-')) return false;
  const std::string exponent = t.substr(e + 2);
  // Up to four exponent digits cover the ends of the range, such as E+4932 and E-4951.
  return exponent.size() <= 4 && exponent[0] != '0' && exponent.find_first_not_of("0123456789") == std::string::npos;
}

// Every number text has one of the two stripped forms and reads back as the value it
// shows: within half a unit of the fifth decimal, or of the fifteenth significant digit.
TEST(NumberText, ReadsBackWithinItsRounding) {
  // QUELLAR_PROPERTY_SAMPLES overrides the 20000 samples. The fixed seed makes every run draw the
  // same values.
  const char* env = std::getenv("QUELLAR_PROPERTY_SAMPLES");
  const long samples = env ? std::atol(env) : 20000;
  std::mt19937_64 rng(20261214);
  for (long k = 0; k < samples; ++k) {
    // Mantissas of all 64 bits; exponents over the whole range of reals, or near 1.
    const uint64_t bits = rng() | (1ull << 63);
    // Odd samples draw the exponent from a wide span. Even samples keep it in -20..20, so many
    // land in or near the fixed range.
    const int exponent = (k % 2) ? static_cast<int>(rng() % 32829) - 16445 : static_cast<int>(rng() % 41) - 20;
    Real v = std::ldexp(static_cast<Real>(bits), exponent - 63);
    if (rng() % 2) v = -v;
    const std::string t = ToUtf8(NumberText(v));
    const Real a = std::fabs(v);
    // These are the same bounds NumberText uses to choose fixed notation.
    const bool inFixed = a >= 0.001L && a <= 9999.0L;
    ASSERT_TRUE(inFixed ? IsFixedText(t) : IsScientificText(t)) << t;
    long pos = -1;
    const Real w = DecimalToReal(ToText(t), pos);
    // pos 0 means the whole text was read without an error.
    ASSERT_EQ(pos, 0) << t;
    // Fixed texts round at the fifth decimal, so they are off by at most 0.000005 plus slack.
    // Scientific texts keep 15 significant digits, so they are off by at most 5e-15·|v|, plus the
    // smallest subnormal where subnormals lose relative precision.
    const Real bound = inFixed ? 0.0000050001L : 5.0001e-15L * a + LDBL_TRUE_MIN;
    ASSERT_LE(std::fabs(w - v), bound) << t;
  }
}

// ---- decimal conversion --------------------------------------------------------------

struct DecimalCase {
  const char* text;
  Real value;
  // 1-based position of the first character that could not be read, or 0 when the whole text is a
  // number. An empty text gives 1, and "1E+" gives 4, just past its end.
  long errorPos;
};

TEST(DecimalToReal, ValueOfLongestPrefixAndErrorPosition) {
  // A bad or missing exponent keeps the value read before the 'E' ("1Ex" gives 1), a lone sign or
  // dot reads as 0, and "1e-5000" underflows to 0 with no error.
  const std::vector<DecimalCase> cases = {
      {"2.5", 2.5L, 0},         {"-2.5E-3", -0.0025L, 0}, {"+7", 7.0L, 0},      {".5", 0.5L, 0},
      {"5.", 5.0L, 0},          {"1e5", 1e5L, 0},         {"0012", 12.0L, 0},   {"1E+", 1.0L, 4},
      {"1E", 1.0L, 3},          {"1Ex", 1.0L, 3},         {"1E-5x", 1e-5L, 5},  {"1.2.3", 1.2L, 4},
      {"12a", 12.0L, 3},        {".", 0.0L, 2},           {"-", 0.0L, 2},       {"-.", 0.0L, 3},
      {"", 0.0L, 1},            {"x", 0.0L, 1},           {"2,5", 2.0L, 2},     {"1E5E", 1e5L, 4},
      {"1e-5000", 0.0L, 0},
  };
  for (const auto& c : cases) {
    long pos = -1;
    EXPECT_EQ(DecimalToReal(ToText(c.text), pos), c.value) << c.text;
    EXPECT_EQ(pos, c.errorPos) << c.text;
  }
}

TEST(DecimalToReal, RoundsCorrectlyOnHardCases) {
  // Above 2^64 reals are 2 apart, so an odd integer is a tie. 2^64+1 rounds down to the even
  // mantissa of 2^64, and 2^64+3 rounds up to 2^64+4. The long decimal 1.000…0542… is exactly
  // 1+2^-64, half a unit above 1, so it is a tie.
  const Real two64 = 18446744073709551616.0L;
  const std::vector<std::pair<const char*, Real>> cases = {
      {"0.1", 0xc.ccccccccccccccdp-7L},
      {"18446744073709551617", two64},              // tie: to the even mantissa below
      {"18446744073709551619", two64 + 4.0L},       // tie: to the even mantissa above
      {"18446744073709551617.000000000000000000001", two64 + 2.0L},
      {"1.0000000000000000000542101086242752217003726400434970855712890625", 1.0L},
      {"1.00000000000000000005421010862427522170037264004349708557128906251", 1.0L + 0x1p-63L},
      {"1.0000000000000000001626303258728256651011179201304912567138671875", 1.0L + 0x1p-62L},
      {"1.18973149535723176502e+4932", LDBL_MAX},
      {"3.36210314311209350626e-4932", LDBL_MIN},
      {"3.6451995318824746025e-4951", LDBL_TRUE_MIN},
      {"1.8e-4951", 0.0L},  // below half the smallest subnormal
      {"1.9e-4951", LDBL_TRUE_MIN},
  };
  for (const auto& [text, value] : cases) {
    long pos = -1;
    EXPECT_EQ(DecimalToReal(ToText(text), pos), value) << text;
    EXPECT_EQ(pos, 0) << text;
  }
}

TEST(DecimalToReal, OverflowIsFloatingPointFault) {
  // The last text is slightly above LDBL_MAX and, unlike the LDBL_MAX text in the previous test,
  // must overflow instead of rounding down.
  for (const char* text : {"1.2e4932", "-1E99999", "1.18973149535723176509e+4932"}) {
    long pos = 0;
    EXPECT_EQ(FailureOf([&] { DecimalToReal(ToText(text), pos); }), kFloatingPoint) << text;
  }
}

TEST(DecimalToReal, LeavesNoFaultFlagsAndIgnoresTheLocale) {
  FpScope scope;
  long pos = 0;
  // The subnormal result and its display must leave no floating-point fault pending, which is
  // checked below.
  EXPECT_EQ(DecimalToReal(u"1e-4950", pos), 1e-4950L);
  EXPECT_EQ(ToUtf8(NumberText(1e-4950L)), "1.09355985956474E-4950");  // few bits left
  EXPECT_FALSE(FaultPending());
  qtest::CommaLocale comma;
  // Under a locale whose decimal separator is a comma, reading and writing must still use '.'. The
  // test is skipped when no such locale can be set.
  if (!comma.active()) GTEST_SKIP() << comma.why_not();
  EXPECT_EQ(DecimalToReal(u"2.5", pos), 2.5L);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ToUtf8(NumberText(2.5L)), "2.5");
  EXPECT_EQ(ToUtf8(NumberText(12345.678L)), "1.2345678E+4");
}

TEST(DecimalToInteger, ReadsIndexDigits) {
  const std::vector<std::tuple<const char*, int32_t, long>> cases = {
      {"12", 12, 0}, {"7", 7, 0}, {"x", 0, 1}, {"1x", 1, 2}, {"", 0, 1}, {"-1", 0, 1}, {"+1", 0, 1},
      {"2147483647", 2147483647, 0}, {"2147483648", 214748364, 10},
  };
  for (const auto& [text, value, errorPos] : cases) {
    long pos = -1;
    EXPECT_EQ(DecimalToInteger(ToText(text), pos), value) << text;
    EXPECT_EQ(pos, errorPos) << text;
  }
}

// ---- product of terms ----------------------------------------------------------------

TEST(MultiplyTerms, PutsTheVariableAfterEachSign) {
  // The variable is placed right after each top-level sign of the text. Signs inside parentheses
  // are left alone, and an empty text stays empty.
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"+Ca*Fb-Fc", "Fa", "+Fa*Ca*Fb-Fa*Fc"},
      {"", "Fa", ""},
      {"-Fb", "Fc", "-Fc*Fb"},
      {"+(Fa+Fb)*Fc-Ln(Fa-Fb)/Bd(Ca,Cb,)", "Fb", "+Fb*(Fa+Fb)*Fc-Fb*Ln(Fa-Fb)/Bd(Ca,Cb,)"},
  };
  for (const auto& [text, v, product] : cases)
    EXPECT_EQ(ToUtf8(MultiplyTerms(ToText(text), ToText(v))), product) << text;
  // An unclosed parenthesis makes the term scan fail with kRangeError.
  EXPECT_EQ(FailureOf([] { MultiplyTerms(u"+(Fa+Fb", u"Fa"); }), kRangeError);
}
