// The module's conversions between decimal text and numbers: reading numbers and
// indices of formula texts, and writing the number text of a pooled constant.
//
// Both directions are exact: a decimal number is rounded once, to nearest with ties to
// even, from its exact value to the 80-bit real; a real is written from its exact binary
// value. The decimal separator is always "." whatever the locale of the host process.
#include "symbolic/formula.h"

#include "platform/decimal_conversion.h"
#include "symbolic/text.h"

#include <cmath>
#include <string>

namespace quellar {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Character at position p, or 0 past the end (the conversions stop there).
char16_t Peek(const Text& t, long p) { return p <= Len(t) ? At(t, p) : u'\0'; }

}  // namespace

Real DecimalToReal(const Text& digits, long& errorPos) {
  // Grammar: [sign] digits [. digits] [E|e [sign] digits], at least one digit before the
  // exponent. `valid` collects the longest prefix that forms a number, in ASCII.
  const long n = Len(digits);
  std::string valid;
  long p = 1;
  if (Peek(digits, p) == u'+' || Peek(digits, p) == u'-') {
    if (At(digits, p) == u'-') valid.push_back('-');
    ++p;
  }
  long mantissaDigits = 0;
  while (IsDigit(Peek(digits, p))) {
    valid.push_back(static_cast<char>(At(digits, p)));
    ++p;
    ++mantissaDigits;
  }
  if (Peek(digits, p) == u'.') {
    valid.push_back('.');
    ++p;
    while (IsDigit(Peek(digits, p))) {
      valid.push_back(static_cast<char>(At(digits, p)));
      ++p;
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) {  // no number at all: "", ".", "-", "x"
    errorPos = p;
    return 0.0L;
  }
  errorPos = 0;
  if (p <= n && (At(digits, p) == u'E' || At(digits, p) == u'e')) {
    long q = p + 1;
    std::string exponent = "e";
    if (Peek(digits, q) == u'+' || Peek(digits, q) == u'-') {
      exponent.push_back(static_cast<char>(At(digits, q)));
      ++q;
    }
    if (q > n) {
      errorPos = n + 1;  // the text ends before the exponent's digits
    } else if (!IsDigit(At(digits, q))) {
      errorPos = q;
    } else {
      while (IsDigit(Peek(digits, q))) {
        exponent.push_back(static_cast<char>(At(digits, q)));
        ++q;
      }
      valid += exponent;
      p = q;
    }
  }
  if (errorPos == 0 && p <= n) errorPos = p;

  const Real value = DecimalValue(valid);
  if (std::isinf(value)) RaiseFloatingPoint("number " + valid + " outside the range of reals");
  return value;
}

int32_t DecimalToInteger(const Text& digits, long& errorPos) {
  int64_t value = 0;
  long p = 1;
  errorPos = 0;
  if (Len(digits) == 0) {
    errorPos = 1;
    return 0;
  }
  for (; p <= Len(digits); ++p) {
    char16_t c = At(digits, p);
    if (!IsDigit(c) || value * 10 + (c - u'0') > INT32_MAX) {
      errorPos = p;
      break;
    }
    value = value * 10 + (c - u'0');
  }
  return static_cast<int32_t>(value);
}

Text NumberText(Real v) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return Gt(v, 0) ? u"INF" : u"-INF";
  const Real a = std::fabs(v);
  std::string s;
  if ((Ge(a, 0.001L) && Le(a, 9999.0L)) || v == 0) {
    // Fixed notation, 5 decimals in a field of 10; trailing zeros, then the point, go.
    if (v == 0) v = 0.0L;  // a zero shows as "0" whatever its sign
    s = FixedText(v, 5);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  } else {
    // Scientific notation in a field of 23: sign or blank, one digit, ".", 14 digits,
    // "E", the exponent's sign and 4 digits; zeros before "E" and leading zeros of the
    // exponent go.
    const std::string m = ScientificText(a, 14);
    const size_t e = m.find('e');
    const std::string exponent = m.substr(e + 2);
    s = std::string(Lt(v, 0) ? "-" : " ") + m.substr(0, e) + "E" + m[e + 1] +
        std::string(exponent.size() < 4 ? 4 - exponent.size() : 0, '0') + exponent;
    size_t pe = s.find('E');
    while (pe > 0 && s[pe - 1] == '0') {
      s.erase(pe - 1, 1);
      --pe;
    }
    while (pe + 3 < s.size() && s[pe + 2] == '0') s.erase(pe + 2, 1);
  }
  Text t;
  for (char ch : s)
    if (ch != ' ') t.push_back(static_cast<char16_t>(ch));
  return t;
}

}  // namespace quellar
