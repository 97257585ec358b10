// The module's own decimal conversions against the C library of Linux (strtold, printf's
// "%.*Le" and "%.*Lf" in the "C" locale), which the module used before: the same bits and
// the same text on a large random sample over the whole range of reals, on exact ties and on
// the values nearest to them, and at the ends of the range.
#include "platform/decimal_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace quellar;

namespace {

bool SameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

std::string Printed(const char* format, int digits, Real v) {
  std::vector<char> buffer(20000);
  std::snprintf(buffer.data(), buffer.size(), format, digits, v);
  return buffer.data();
}

// A real from random bits: any sign, any exponent (subnormals included), any mantissa.
Real RandomReal(std::mt19937_64& random, int field_low, int field_high) {
  uint64_t mantissa = random();
  const int field = field_low + static_cast<int>(random() % static_cast<uint64_t>(field_high - field_low + 1));
  mantissa = field == 0 ? mantissa & ~(uint64_t{1} << 63) : mantissa | (uint64_t{1} << 63);
  const uint16_t top = static_cast<uint16_t>(field | ((random() & 1u) << 15));
  unsigned char bytes[sizeof(Real)] = {};
  std::memcpy(bytes, &mantissa, 8);
  std::memcpy(bytes + 8, &top, 2);
  Real v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// The exact decimal sum of two non-negative decimals with the same number of decimals.
std::string AddDecimals(const std::string& a, const std::string& b) {
  std::string x = a, y = b;
  while (x.size() < y.size()) x.insert(0, "0");
  while (y.size() < x.size()) y.insert(0, "0");
  std::string sum(x.size(), '0');
  int carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    if (x[i] == '.') {
      sum[i] = '.';
      continue;
    }
    const int d = (x[i] - '0') + (y[i] - '0') + carry;
    sum[i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  return carry != 0 ? "1" + sum : sum;
}

class DecimalConversion : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C"); }
  void ExpectReadsAsStrtold(const std::string& text) {
    const Real own = DecimalValue(text);
    const Real lib = std::strtold(text.c_str(), nullptr);
    EXPECT_TRUE(SameBits(own, lib)) << text << ": " << Printed("%.*Le", 20, own) << " against " << Printed("%.*Le", 20, lib);
  }
};

}  // namespace

TEST_F(DecimalConversion, ReadsAsTheCLibraryOnARandomSample) {
  std::mt19937_64 random(1215);
  for (int i = 0; i < 40000; ++i) {
    // Digit strings with a point anywhere and an exponent, mostly near 1, some at the ends.
    std::string text = random() % 2 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 40);
    const int point = static_cast<int>(random() % static_cast<uint64_t>(digits + 1));
    for (int k = 0; k < digits; ++k) {
      if (k == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    const long exponent = i % 8 == 0 ? static_cast<long>(random() % 9900) - 4960 : static_cast<long>(random() % 60) - 30;
    text += (random() % 2 ? "e" : "E") + std::to_string(exponent);
    ExpectReadsAsStrtold(text);
    // A real printed to a random number of digits, and read back.
    const Real v = RandomReal(random, i % 4 == 0 ? 0 : 16383 - 200, i % 4 == 0 ? 32766 : 16383 + 200);
    ExpectReadsAsStrtold(Printed("%.*Le", static_cast<int>(random() % 25), v));
    if (HasFailure()) return;
  }
}

TEST_F(DecimalConversion, WritesAsTheCLibraryOnARandomSample) {
  std::mt19937_64 random(5121);
  for (int i = 0; i < 40000; ++i) {
    const Real v = RandomReal(random, i % 3 == 0 ? 0 : 16383 - 100, i % 3 == 0 ? 32766 : 16383 + 60);
    const int digits = static_cast<int>(random() % 18);
    EXPECT_EQ(ScientificText(v, digits), Printed("%.*Le", digits, v));
    if (fabsl(v) < 1e20L) {
      const int decimals = static_cast<int>(random() % 12);
      EXPECT_EQ(FixedText(v, decimals), Printed("%.*Lf", decimals, v));
    }
    if (HasFailure()) return;
  }
}

// Exact ties go to the even neighbour both ways: decimals halfway between two reals, and
// reals halfway between two decimals of the precision asked for.
TEST_F(DecimalConversion, TiesGoToTheEvenNeighbour) {
  std::mt19937_64 random(99);
  for (int i = 0; i < 3000; ++i) {
    // Midway between a real of exponent e and the next: v + half a unit, written exactly.
    const int e = static_cast<int>(random() % 120) - 60;
    const Real v = ldexpl(static_cast<Real>(random() | (uint64_t{1} << 63)), e - 63);
    const Real half_unit = ldexpl(1.0L, e - 64);
    const int decimals = 64 - e + 2;  // enough for both to print exactly
    const std::string mid = AddDecimals(Printed("%.*Lf", decimals, v), Printed("%.*Lf", decimals, half_unit));
    ExpectReadsAsStrtold(mid);
    ExpectReadsAsStrtold(mid + "000001");  // just above
    std::string below = mid;  // just below: the last non-zero digit less one, then nines
    size_t last = below.find_last_not_of("0.");
    below[last] = static_cast<char>(below[last] - 1);
    ExpectReadsAsStrtold(below + "99999");
    // A real with few binary digits after the point: k / 2^j, ties at the decimals.
    const Real tie = static_cast<Real>(random() % 1000000) / static_cast<Real>(1u << (random() % 24));
    for (int d = 0; d < 10; ++d) EXPECT_EQ(FixedText(tie, d), Printed("%.*Lf", d, tie));
    for (int d = 0; d < 18; ++d) EXPECT_EQ(ScientificText(tie, d), Printed("%.*Le", d, tie));
    if (HasFailure()) return;
  }
}

TEST_F(DecimalConversion, EndsOfTheRange) {
  const std::string many_digits = "1." + std::string(13000, '0') + "1e-4951";  // beyond the digits kept
  const char* const texts[] = {
      "0", "-0", "0.000e-99999", "0e99999999999999999999", "1", "-1.5", ".5", "5.", "1e4932", "1.18973149535723176502e4932",
      "1.18973149535723176508e4932", "1.2e4932", "1e5000", "1e99999999999999999999", "3.6451995318824746025e-4951",
      "1.8225997659412373012e-4951", "1.82259976594123730127e-4951", "1.8225997659412373013e-4951", "1e-4952",
      "1e-99999999999999999999", "3.3621031431120935062e-4932", "3.3621031431120935063e-4932", "9999.99999",
      "0.1", "123456789012345678901234567890", "000000000000000000000000000001.5"};
  for (const char* text : texts) ExpectReadsAsStrtold(text);
  ExpectReadsAsStrtold(many_digits);
  ExpectReadsAsStrtold("0." + std::string(5000, '0') + "1");
  const Real reals[] = {std::numeric_limits<Real>::max(), std::numeric_limits<Real>::min(),
                        std::numeric_limits<Real>::denorm_min(), -std::numeric_limits<Real>::max(), 0.0L, -0.0L,
                        9999.999995L, 0.0009999995L, 0.5L, 1e-5L, 5e-6L};
  for (Real v : reals) {
    for (int d : {0, 5, 14, 17}) EXPECT_EQ(ScientificText(v, d), Printed("%.*Le", d, v));
    for (int d : {0, 5}) EXPECT_EQ(FixedText(v, d), Printed("%.*Lf", d, v));
  }
}
