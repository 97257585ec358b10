// Exact decimal conversions with natural numbers of any size (32-bit limbs, least
// significant first). A real is m * 2^x with a 64-bit integer m; a decimal is n * 10^k with
// an integer n. Each conversion forms the exact quotient of two natural numbers and rounds
// it once: the integer part comes from a binary long division and the remainder decides the
// rounding (below half, half, above half).
#include "platform/decimal_conversion.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quellar {
namespace {

// ---- natural numbers ------------------------------------------------------------------

struct Nat {
  std::vector<uint32_t> limb;  // no zero limb at the top; zero has none
};

void Trim(Nat& a) {
  while (!a.limb.empty() && a.limb.back() == 0) a.limb.pop_back();
}

bool IsZero(const Nat& a) { return a.limb.empty(); }

Nat FromU64(uint64_t v) {
  Nat a;
  a.limb = {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
  Trim(a);
  return a;
}

// a = a * m + add
void MulAdd(Nat& a, uint32_t m, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t& l : a.limb) {
    const uint64_t t = static_cast<uint64_t>(l) * m + carry;
    l = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) a.limb.push_back(static_cast<uint32_t>(carry));
  Trim(a);
}

// a = a * 10^k
void MulPow10(Nat& a, long k) {
  for (; k >= 9; k -= 9) MulAdd(a, 1000000000u, 0);
  static const uint32_t kSmall[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  if (k > 0) MulAdd(a, kSmall[k], 0);
}

long BitLength(const Nat& a) {
  if (IsZero(a)) return 0;
  long bits = static_cast<long>(a.limb.size() - 1) * 32;
  for (uint32_t top = a.limb.back(); top != 0; top >>= 1) ++bits;
  return bits;
}

void ShiftLeft(Nat& a, long bits) {
  if (IsZero(a) || bits == 0) return;
  const size_t words = static_cast<size_t>(bits / 32);
  const unsigned rest = static_cast<unsigned>(bits % 32);
  std::vector<uint32_t> out(words, 0u);
  uint32_t carry = 0;
  for (uint32_t l : a.limb) {
    out.push_back(rest == 0 ? l : (l << rest) | carry);
    carry = rest == 0 ? 0 : l >> (32 - rest);
  }
  if (carry != 0) out.push_back(carry);
  a.limb.swap(out);
}

void ShiftRightOne(Nat& a) {
  for (size_t i = 0; i < a.limb.size(); ++i) {
    const uint32_t next = i + 1 < a.limb.size() ? a.limb[i + 1] : 0u;
    a.limb[i] = (a.limb[i] >> 1) | (next << 31);
  }
  Trim(a);
}

int Compare(const Nat& a, const Nat& b) {
  if (a.limb.size() != b.limb.size()) return a.limb.size() < b.limb.size() ? -1 : 1;
  for (size_t i = a.limb.size(); i-- > 0;)
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  return 0;
}

// a = a - b, with a >= b
void Subtract(Nat& a, const Nat& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.limb.size(); ++i) {
    const uint64_t sub = (i < b.limb.size() ? b.limb[i] : 0u) + borrow;
    const uint64_t cur = a.limb[i];
    a.limb[i] = static_cast<uint32_t>(cur - sub);
    borrow = cur < sub ? 1 : 0;
  }
  Trim(a);
}

// a = a / d, returning the remainder
uint32_t DivSmall(Nat& a, uint32_t d) {
  uint64_t rem = 0;
  for (size_t i = a.limb.size(); i-- > 0;) {
    const uint64_t cur = (rem << 32) | a.limb[i];
    a.limb[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  Trim(a);
  return static_cast<uint32_t>(rem);
}

std::string DecimalDigits(Nat a) {
  if (IsZero(a)) return "0";
  std::string out;
  while (!IsZero(a)) {
    uint32_t chunk = DivSmall(a, 1000000000u);
    for (int i = 0; i < 9; ++i) {
      out.push_back(static_cast<char>('0' + chunk % 10));
      chunk /= 10;
    }
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  return std::string(out.rbegin(), out.rend());
}

// The quotient num / den rounded to the nearest integer, ties to even, when it is below
// 2^64 (num < den * 2^64). `num` is consumed.
uint64_t RoundedQuotient(Nat& num, const Nat& den) {
  Nat shifted = den;
  ShiftLeft(shifted, 63);
  uint64_t q = 0;
  for (int bit = 63; bit >= 0; --bit) {
    if (Compare(num, shifted) >= 0) {
      Subtract(num, shifted);
      q |= uint64_t{1} << bit;
    }
    ShiftRightOne(shifted);
  }
  ShiftLeft(num, 1);  // twice the remainder against the divisor
  const int half = Compare(num, den);
  if (half > 0 || (half == 0 && (q & 1u) != 0)) ++q;  // may wrap to 0 from 2^64 - 1
  return q;
}

// a / 2^k rounded to the nearest integer, ties to even.
Nat RoundedShiftRight(const Nat& a, long k) {
  if (k <= 0) return a;
  const size_t words = static_cast<size_t>(k / 32);
  const unsigned rest = static_cast<unsigned>(k % 32);
  if (words >= a.limb.size()) {
    // Below 2^32 * 2^(k - rest): only a value of at least half of 2^k rounds to 1.
    Nat half = FromU64(1);
    ShiftLeft(half, k - 1);
    const int c = Compare(a, half);
    return FromU64(c > 0 ? 1u : 0u);  // a tie rounds to the even 0; a >= 2^k is impossible here
  }
  Nat q;
  q.limb.assign(a.limb.begin() + static_cast<std::ptrdiff_t>(words), a.limb.end());
  bool sticky = false;
  for (size_t i = 0; i < words; ++i) sticky = sticky || a.limb[i] != 0;
  bool guard = false;
  for (unsigned b = 0; b < rest; ++b) {
    sticky = sticky || guard;
    guard = !q.limb.empty() && (q.limb[0] & 1u) != 0;
    ShiftRightOne(q);
  }
  if (rest == 0) {
    // The guard bit is the top bit of the word below.
    guard = words > 0 && (a.limb[words - 1] >> 31) != 0;
    if (words > 0) {
      sticky = (a.limb[words - 1] & 0x7FFFFFFFu) != 0;
      for (size_t i = 0; i + 1 < words; ++i) sticky = sticky || a.limb[i] != 0;
    }
  }
  const bool odd = !q.limb.empty() && (q.limb[0] & 1u) != 0;
  if (guard && (sticky || odd)) MulAdd(q, 1, 1);
  return q;
}

// floor(log2(num / den)) for positive num, den.
long Log2Floor(const Nat& num, const Nat& den) {
  const long e = BitLength(num) - BitLength(den);
  Nat a = num, b = den;
  if (e >= 0)
    ShiftLeft(b, e);
  else
    ShiftLeft(a, -e);
  return Compare(a, b) < 0 ? e - 1 : e;
}

// ---- the 80-bit real format -------------------------------------------------------------

constexpr int kBias = 16383;
constexpr long kMinUnit = -16445;  // the weight of the last bit of a subnormal
constexpr long kMaxExponent = 16383;

struct Parts {
  bool negative;
  uint64_t mantissa;  // with its explicit integer bit
  int field;          // biased exponent, 0 for zeros and subnormals
};

Parts Split(Real v) {
  unsigned char bytes[sizeof(Real)];
  std::memcpy(bytes, &v, sizeof v);
  Parts p;
  std::memcpy(&p.mantissa, bytes, 8);
  uint16_t top;
  std::memcpy(&top, bytes + 8, 2);
  p.negative = (top & 0x8000u) != 0;
  p.field = top & 0x7FFF;
  return p;
}

Real Join(bool negative, uint64_t mantissa, int field) {
  unsigned char bytes[sizeof(Real)] = {};
  std::memcpy(bytes, &mantissa, 8);
  const uint16_t top = static_cast<uint16_t>((negative ? 0x8000u : 0u) | static_cast<unsigned>(field));
  std::memcpy(bytes + 8, &top, 2);
  Real v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// The real nearest to num / den (positive).
Real NearestReal(bool negative, const Nat& num, const Nat& den) {
  const long e = Log2Floor(num, den);
  if (e > kMaxExponent) return Join(negative, uint64_t{1} << 63, 0x7FFF);
  long unit = e - 63 < kMinUnit ? kMinUnit : e - 63;
  if (e < kMinUnit - 1) return Join(negative, 0, 0);  // below half the smallest subnormal
  Nat a = num, b = den;
  if (unit < 0)
    ShiftLeft(a, -unit);
  else
    ShiftLeft(b, unit);
  uint64_t q = RoundedQuotient(a, b);
  if (q == 0 && e >= kMinUnit) {  // rounding carried out of 64 bits
    q = uint64_t{1} << 63;
    ++unit;
  }
  if (q == 0) return Join(negative, 0, 0);
  if ((q >> 63) == 0) return Join(negative, q, 0);  // subnormal (unit is kMinUnit)
  const long field = unit + 63 + kBias;
  if (field >= 0x7FFF) return Join(negative, uint64_t{1} << 63, 0x7FFF);
  return Join(negative, q, static_cast<int>(field));
}

// |v| as m * 2^x.
void Binary(Real v, uint64_t& m, long& x) {
  const Parts p = Split(v);
  m = p.mantissa;
  x = (p.field == 0 ? 1 : p.field) - kBias - 63;
}

}  // namespace

// ---- decimal to real ----------------------------------------------------------------------

Real DecimalValue(std::string_view s) {
  // More significant digits than any halfway point between two reals has do not change the
  // rounding: beyond them only "anything non-zero follows" counts, kept as one more digit 1.
  constexpr long kKeptDigits = 12000;
  constexpr long kExponentCap = 100000000;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  Nat n;
  long kept = 0, scale = 0;  // value = n * 10^(scale + exponent)
  bool dropped_non_zero = false;
  bool after_point = false;
  uint32_t chunk = 0;
  int chunk_digits = 0;
  auto flush = [&] {
    static const uint32_t kPow[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    if (chunk_digits > 0) MulAdd(n, kPow[chunk_digits], chunk);
    chunk = 0;
    chunk_digits = 0;
  };
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (kept == 0 && c == '0') {  // leading zeros
      if (after_point) --scale;
      continue;
    }
    if (kept < kKeptDigits) {
      chunk = chunk * 10 + static_cast<uint32_t>(c - '0');
      if (++chunk_digits == 9) flush();
      ++kept;
      if (after_point) --scale;
    } else {
      dropped_non_zero = dropped_non_zero || c != '0';
      if (!after_point) ++scale;
    }
  }
  flush();
  if (dropped_non_zero) {
    MulAdd(n, 10, 1);
    --scale;
  }
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (exponent < kExponentCap) exponent = exponent * 10 + (s[i] - '0');
    if (exp_negative) exponent = -exponent;
  }
  if (IsZero(n)) return Join(negative, 0, 0);
  const long k = scale + exponent;
  // The decade of the value: 10^d <= value < 10^(d + 1).
  const long digits = kept + (dropped_non_zero ? 1 : 0);
  const long decade = digits - 1 + k;
  if (decade > 4932) return Join(negative, uint64_t{1} << 63, 0x7FFF);
  if (decade < -4952) return Join(negative, 0, 0);
  Nat den = FromU64(1);
  if (k >= 0)
    MulPow10(n, k);
  else
    MulPow10(den, -k);
  return NearestReal(negative, n, den);
}

// ---- real to decimal ----------------------------------------------------------------------

std::string FixedText(Real v, int decimals) {
  uint64_t m;
  long x;
  Binary(v, m, x);
  // |v| * 10^decimals = m * 10^decimals * 2^x, rounded to an integer.
  Nat n = FromU64(m);
  MulPow10(n, decimals);
  if (x >= 0)
    ShiftLeft(n, x);
  else
    n = RoundedShiftRight(n, -x);
  std::string digits = DecimalDigits(n);
  const size_t d = static_cast<size_t>(decimals);
  if (digits.size() <= d) digits.insert(0, d + 1 - digits.size(), '0');
  std::string out = Split(v).negative ? "-" : "";
  out += digits.substr(0, digits.size() - d);
  if (d > 0) out += "." + digits.substr(digits.size() - d);
  return out;
}

std::string ScientificText(Real v, int decimals) {
  uint64_t m;
  long x;
  Binary(v, m, x);
  std::string out = Split(v).negative ? "-" : "";
  const std::string zeros(static_cast<size_t>(decimals), '0');
  if (m == 0) return out + "0" + (decimals > 0 ? "." + zeros : "") + "e+00";
  // The decade of |v| (10^decade <= |v| < 10^(decade + 1)), first from its binary exponent
  // (log10(2) = 0.30103), then corrected against the digits.
  const long e2 = x + BitLength(FromU64(m)) - 1;
  long decade = (e2 * 30103L - (e2 < 0 ? 99999L : 0L)) / 100000L;
  uint64_t rounded;
  for (;;) {
    // |v| * 10^(decimals - decade) as num / den; its integer part has decimals + 1 digits.
    Nat num = FromU64(m), den = FromU64(1);
    const long s = decimals - decade;
    MulPow10(s >= 0 ? num : den, s >= 0 ? s : -s);
    ShiftLeft(x >= 0 ? num : den, x >= 0 ? x : -x);
    Nat least = den;  // den * 10^decimals
    MulPow10(least, decimals);
    if (Compare(num, least) < 0) {
      --decade;
      continue;
    }
    MulPow10(least, 1);
    if (Compare(num, least) >= 0) {
      ++decade;
      continue;
    }
    rounded = RoundedQuotient(num, den);
    break;
  }
  std::string digits = std::to_string(rounded);
  if (digits.size() > static_cast<size_t>(decimals) + 1) {  // rounded up to the next decade
    digits.pop_back();
    ++decade;
  }
  out += digits.substr(0, 1);
  if (decimals > 0) out += "." + digits.substr(1);
  out += decade < 0 ? "e-" : "e+";
  const std::string ed = std::to_string(decade < 0 ? -decade : decade);
  if (ed.size() < 2) out += "0";
  return out + ed;
}

}  // namespace quellar
