// e^x by a table of 2^(j/32) and a short series, with double-length arithmetic: every real
// is carried as a pair hi + lo whose sum has some 120 significant bits until the last
// addition, which rounds once. The power goes through the same exponential of e * ln b, with
// ln b refined to double length by one Newton step from the C library's logarithm.
//
// The error-free steps (TwoSum, TwoProd) need the x87 to round to 64 bits, to nearest, as the
// module's floating-point environment has it.
#include "platform/exp_pow.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace quellar {
namespace {

struct Pair {
  Real hi, lo;
};

// a + b = s + e exactly.
Pair TwoSum(Real a, Real b) {
  const Real s = a + b;
  const Real bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a = hi + lo with 32 significant bits in each (Veltkamp's split).
Pair Split(Real a) {
  const Real c = 4294967297.0L * a;  // 2^32 + 1
  const Real hi = c - (c - a);
  return {hi, a - hi};
}

// a * b = p + e exactly (Dekker's product).
Pair TwoProd(Real a, Real b) {
  const Real p = a * b;
  const Pair x = Split(a), y = Split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// 2^k for -16382 <= k <= 16383, built from its bits.
Real PowerOfTwo(long k) {
  unsigned char bytes[sizeof(Real)] = {};
  const uint64_t mantissa = uint64_t{1} << 63;
  const uint16_t field = static_cast<uint16_t>(k + 16383);
  std::memcpy(bytes, &mantissa, 8);
  std::memcpy(bytes + 8, &field, 2);
  Real v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// y * 2^k with one rounding (y near 1).
Real Scale(Real y, long k) {
  if (k > 16383) return y * PowerOfTwo(16383) * PowerOfTwo(k - 16383);
  if (k < -16382) return y * PowerOfTwo(k + 200) * PowerOfTwo(-200);
  return y * PowerOfTwo(k);
}

// 2^(j/32) = hi + lo, j = 0..31.
const Pair kTwoToThe[32] = {
    {0x8000000000000000p-63L, 0.0L},
    {0x82cd8698ac2ba1d7p-63L, 0xf8a91d6d19482ffdp-129L},
    {0x85aac367cc487b15p-63L, -0xe8da91cf7aacf938p-129L},
    {0x88980e8092da8527p-63L, 0xbbf1aed9318ceac6p-128L},
    {0x8b95c1e3ea8bd6e7p-63L, -0x8373af14eb586dfdp-132L},
    {0x8ea4398b45cd53c0p-63L, 0xb70051321e0f5317p-129L},
    {0x91c3d373ab11c336p-63L, 0xfd6d8e0ae5ac9d82p-131L},
    {0x94f4efa8fef70961p-63L, 0xba2beb4495477951p-129L},
    {0x9837f0518db8a96fp-63L, 0x8d5a46305c85ededp-128L},
    {0x9b8d39b9d54e5539p-63L, -0xbaafd0bab86781c2p-128L},
    {0x9ef5326091a111aep-63L, -0xbeddc1ec288c045dp-128L},
    {0xa27043030c496819p-63L, -0xc90bf620fe6042b1p-128L},
    {0xa5fed6a9b15138eap-63L, 0xe5ebfb10b88380d9p-130L},
    {0xa9a15ab4ea7c0ef8p-63L, 0xa83c49d86a63f4e6p-128L},
    {0xad583eea42a14ac6p-63L, 0x93015191eb345d89p-128L},
    {0xb123f581d2ac2590p-63L, -0xf05f902d25bd44e3p-128L},
    {0xb504f333f9de6484p-63L, 0xb2fb1366ea957d3ep-128L},
    {0xb8fbaf4762fb9ee9p-63L, 0xdc3cbbc2b35b2d0dp-130L},
    {0xbd08a39f580c36bfp-63L, -0xaefdc09325e0a10cp-128L},
    {0xc12c4cca66709456p-63L, 0xf88afab34a010f6bp-128L},
    {0xc5672a115506daddp-63L, 0xf8ab432593767cdep-129L},
    {0xc9b9bd866e2f27a3p-63L, -0xfe3c0dabf5dd2d04p-128L},
    {0xce248c151f8480e4p-63L, -0xee53e3835069c895p-130L},
    {0xd2a81d91f12ae45ap-63L, 0x912472be1ef20143p-130L},
    {0xd744fccad69d6af4p-63L, 0xe69a2ee640b4ff78p-129L},
    {0xdbfbb797daf23755p-63L, 0xf610356a78a6a991p-129L},
    {0xe0ccdeec2a94e111p-63L, 0xcb12a091ba667944p-132L},
    {0xe5b906e77c8348a8p-63L, 0xf2f47a5276dd8765p-130L},
    {0xeac0c6e7dd24392fp-63L, -0xbf4a29323e46ac15p-129L},
    {0xefe4b99bdcdaf5cbp-63L, 0x8cac39ed291b7226p-128L},
    {0xf5257d152486cc2cp-63L, 0xf73a18f5db301f87p-128L},
    {0xfa83b2db722a033ap-63L, 0xf84b762862baff99p-128L},
};

// ln 2 / 32 = kL1 + kL2 + kL3, the first two with 40 bits (n * kL1 and n * kL2 are exact
// for |n| < 2^24), and 32 / ln 2.
constexpr Real kL1 = 0xb17217f7d1p-45L;
constexpr Real kL2 = 0xcf79abc9e3p-85L;
constexpr Real kL3 = 0xb39803f2f6af40f3p-149L;
constexpr Real kInverse = 0xb8aa3b295c17f0bcp-58L;
// Beyond these, e^x is beyond the reals or below half the least subnormal.
constexpr Real kOverflowAbove = 11357.0L;
constexpr Real kUnderflowBelow = -11450.0L;

constexpr Real kMax = std::numeric_limits<Real>::max();
constexpr Real kMin = std::numeric_limits<Real>::min();

// e^(xh + xl) = 2^k * (hi + lo), for kUnderflowBelow <= xh <= kOverflowAbove, |xl| tiny
// against xh or against 1.
struct Scaled {
  long k;
  Pair value;
};

Scaled ExpParts(Real xh, Real xl) {
  // x = n ln2/32 + r, |r| <= ln2/64; n = 32 k + j. Rounding to an integer by adding and
  // taking away 1.5 * 2^63 (whose last bit is worth 1).
  const Real n = (xh * kInverse + 0x1.8p63L) - 0x1.8p63L;
  const Real a = xh - n * kL1;  // exact: a is near n * kL1
  const Pair r = TwoSum(a, -(n * kL2));
  const Real rh = r.hi;
  const Real rl = r.lo + (xl - n * kL3);
  // e^r - 1 = rh + rh^2/2 + rh^3 (1/6 + rh/24 + ...) + rl (1 + rh)
  Pair square = TwoProd(rh, rh);
  square.hi *= 0.5L;
  square.lo *= 0.5L;
  const Real series =
      rh * rh * rh *
      (1.0L / 6 + rh * (1.0L / 24 + rh * (1.0L / 120 + rh * (1.0L / 720 + rh * (1.0L / 5040 + rh * (1.0L / 40320 + rh / 362880))))));
  const Pair head = TwoSum(rh, square.hi);
  const Real low = head.lo + square.lo + series + rl + rl * rh;
  // 2^(j/32) (1 + head.hi + low)
  const long ni = static_cast<long>(n);
  const long j = ((ni % 32) + 32) % 32;
  const Pair t = kTwoToThe[j];
  const Pair p = TwoProd(t.hi, head.hi);
  const Pair s = TwoSum(t.hi, p.hi);
  const Real tail = s.lo + p.lo + t.hi * low + t.lo + t.lo * (head.hi + low);
  return {(ni - j) / 32, {s.hi, tail}};
}

// e^(xh + xl) rounded once (beyond the reals: an infinity with the overflow flag).
Real Exp(Real xh, Real xl) {
  if (Gt(xh, kOverflowAbove)) return kMax * 2.0L;
  if (Lt(xh, kUnderflowBelow)) return kMin * kMin;
  const Scaled e = ExpParts(xh, xl);
  return Scale(e.value.hi + e.value.lo, e.k);
}

// ln b = hi + lo for a finite b > 0: the C library's logarithm, and one Newton step,
// ln b = h + ln(b e^-h) = h + (b e^-h - 1) to double length.
Pair Log(Real b) {
  const Real h = logl(b);
  const Scaled e = ExpParts(-h, 0.0L);
  const Real scaled_b = Scale(b, e.k);  // exact: b e^-h is near 1
  const Pair p = TwoProd(scaled_b, e.value.hi);
  const Real d = (p.hi - 1.0L) + p.lo + scaled_b * e.value.lo;
  return {h, d};
}

// b^e for a finite b > 0 and a finite e.
Real PowPositive(Real b, Real e) {
  const Pair l = Log(b);
  const Real z = e * l.hi;
  if (Gt(z, kOverflowAbove)) return kMax * 2.0L;
  if (Lt(z, kUnderflowBelow)) return kMin * kMin;
  const Pair zp = TwoProd(e, l.hi);
  return Exp(zp.hi, zp.lo + e * l.lo);
}

bool IsInteger(Real e) {
  if (!Lt(fabsl(e), 0x1p63L)) return true;  // every such real is an integer
  return static_cast<Real>(static_cast<int64_t>(e)) == e;
}

bool IsOddInteger(Real e) {
  if (!Lt(fabsl(e), 0x1p64L) || !IsInteger(e)) return false;
  const Real m = fabsl(e);
  const uint64_t u = Lt(m, 0x1p63L) ? static_cast<uint64_t>(static_cast<int64_t>(m)) : uint64_t{0};
  return (u & 1u) != 0;
}

}  // namespace

Real OwnExp(Real x) {
  if (IsNaN(x)) return x + x;
  if (x == std::numeric_limits<Real>::infinity()) return x;
  if (x == -std::numeric_limits<Real>::infinity()) return 0.0L;
  return Exp(x, 0.0L);
}

Real OwnPow(Real b, Real e) {
  constexpr Real kInf = std::numeric_limits<Real>::infinity();
  if (e == 0.0L || b == 1.0L) return 1.0L;
  if (IsNaN(b) || IsNaN(e)) return b + e;
  const bool odd = IsOddInteger(e);
  if (e == kInf || e == -kInf) {
    if (fabsl(b) == 1.0L) return 1.0L;
    return (Lt(fabsl(b), 1.0L) == Lt(e, 0.0L)) ? kInf : 0.0L;
  }
  if (b == 0.0L) {
    if (Lt(e, 0.0L)) return odd ? 1.0L / b : 1.0L / fabsl(b);  // the division-by-zero flag
    return odd ? b : 0.0L;
  }
  if (b == kInf) return Lt(e, 0.0L) ? 0.0L : kInf;
  if (b == -kInf) {
    if (Lt(e, 0.0L)) return odd ? -0.0L : 0.0L;
    return odd ? -kInf : kInf;
  }
  if (Lt(b, 0.0L)) {
    if (!IsInteger(e)) return (b - b) / (b - b);  // not a number, the invalid-operation flag
    const Real r = PowPositive(-b, e);
    return odd ? -r : r;
  }
  return PowPositive(b, e);
}

}  // namespace quellar
