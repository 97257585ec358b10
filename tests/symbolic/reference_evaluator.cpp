/*
 * Evaluates a formula text in user, display or prepared form by its own recursive descent,
 * returning the value and two first-order bounds: dev, how far the rounding of constants shown as
 * numbers can move the value, and err, an accumulated rounding bound that callers scale by kUnit.
 * Reader walks the text once from position 0, each grammar method moving pos_ forward and throwing
 * Refused on anything it can't read. Evaluate turns a refusal into its message, and otherwise
 * marks the result usable only when no guard was nearly reached, no display rounding was coarse,
 * and the value and bounds are finite and moderate. The two Agree overloads compare results within
 * these bounds, and CentralDifference gives a numerical derivative by one F cell.
 */
#include "symbolic/reference_evaluator.h"

#include "symbolic/formula.h"
#include "symbolic/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quellar::reference {
namespace {

struct Refused {
  // Returned to the caller in Evaluation::refused.
  std::string why;
};

// A value with its two bounds (see the header).
struct Num {
  // v is the value, dev the bound from displayed constants, and err the rounding bound before
  // scaling.
  Real v, dev, err;
};

Real Abs(Real x) { return std::fabs(x); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSign(char16_t c) { return c == u'+' || c == u'-'; }
// Positions in messages are 1-based.
std::string Place(size_t pos) { return " at " + std::to_string(pos + 1); }

const Real kLn10 = std::log(10.0L);

// ---- arithmetic with bounds --------------------------------------------------------

Num Sum(Num a, Num b, bool minus) {
  const Real r = minus ? a.v - b.v : a.v + b.v;
  // Deviations add for both '+' and '-'. Each operation also adds |r| to err for the rounding of
  // its own result.
  return {r, a.dev + b.dev, a.err + b.err + Abs(r)};
}

Num Product(Num a, Num b) {
  const Real r = a.v * b.v;
  // First order: d(ab) ≈ |b|·da + |a|·db, with err also getting the product's own |r|.
  return {r, a.dev * Abs(b.v) + b.dev * Abs(a.v), a.err * Abs(b.v) + b.err * Abs(a.v) + Abs(r)};
}

Num Quotient(Num a, Num b) {
  const Real r = a.v / b.v;
  // First order: d(a/b) ≈ da/|b| + |a/b|·db/|b|.
  return {r, a.dev / Abs(b.v) + Abs(r) * (b.dev / Abs(b.v)), a.err / Abs(b.v) + Abs(r) * (b.err / Abs(b.v)) + Abs(r)};
}

// Not a number for a negative base and a fraction: such values are left out.
Num Raise(Num b, Num e) {
  const Real r = std::pow(b.v, e.v);
  // At a zero base the logarithm below is undefined, so the bounds simply add.
  if (b.v == 0.0L) return {r, b.dev + e.dev, b.err + e.err + Abs(r)};
  const Real l = Abs(std::log(Abs(b.v)));
  // The relative change of b^e is |e|·db/|b| + |ln b|·de, scaled by |r|. err adds 1 and |e·ln b|
  // to that for rounding.
  return {r, Abs(r) * (Abs(e.v) * b.dev / Abs(b.v) + l * e.dev),
          Abs(r) * (1 + Abs(e.v) * b.err / Abs(b.v) + l * e.err + Abs(e.v * l))};
}

enum class Function { Exp, Edc, Ln, Log10, Srt };

Num Apply(Function f, Num a) {
  Real r;
  switch (f) {
    case Function::Exp:
      r = std::exp(a.v);
      // d exp(a) = exp(a)·da, so an absolute change of the argument becomes a relative change of
      // the result.
      return {r, Abs(r) * a.dev, Abs(r) * (1 + a.err + Abs(a.v))};
    case Function::Edc:
      r = std::pow(10.0L, a.v);
      // 10^a = exp(a·ln 10), so the bounds carry a factor ln 10.
      return {r, Abs(r) * kLn10 * a.dev, Abs(r) * (1 + kLn10 * (a.err + Abs(a.v)))};
    case Function::Srt:
      r = std::sqrt(a.v);
      // d sqrt(a) = da/(2·sqrt(a)).
      return {r, a.dev / (2 * r), r + a.err / (2 * r)};
    case Function::Ln:
    case Function::Log10:
      break;
  }
  // Ln and Log10 share this code, and Log10 divides by ln 10.
  const Real scale = f == Function::Log10 ? kLn10 : 1;
  r = std::log(a.v) / scale;
  return {r, a.dev / Abs(a.v) / scale, Abs(r) + a.err / Abs(a.v)};
}

// ---- the reader ---------------------------------------------------------------------

class Reader {
 public:
  // Only references are kept, so the text, values and pool must outlive the reader.
  Reader(const Text& t, Form form, const Values& vals, const std::vector<Real>& pool)
      : t_(t), form_(form), vals_(vals), pool_(pool) {}

  Num Run() {
    const Num r = Formula();
    // The whole text must be read; anything left over, such as an unmatched ')', is refused.
    if (pos_ != t_.size()) throw Refused{"text after the end" + Place(pos_)};
    return r;
  }
  bool nearGuard = false;  // a guard of the module's evaluator would take effect, or nearly
  bool coarse = false;     // the display's rounding moves a value by more than its first order

 private:
  // Past the end it returns 0, so lookahead never reads out of range and matches no character of
  // the grammar.
  char16_t At(size_t p) const { return p < t_.size() ? t_[p] : char16_t(0); }
  char16_t Cur() const { return At(pos_); }
  // Display texts use the user grammar, with the extra checks in Number and UserName.
  bool UserForm() const { return form_ == Form::User || form_ == Form::Display; }

  // A value near either end of the range of reals (an underflow to 0 included) depends on
  // the order of the operations that reach it: equal formulas may differ there.
  Num Watch(Num n) {
    // Display rounding of more than 0.1% of the value makes first-order bounds unreliable.
    if (n.dev > 1e-3L * Abs(n.v)) coarse = true;
    if ((n.v != 0 && Abs(n.v) < 1e-4000L) || Abs(n.v) > 1e4000L) nearGuard = true;
    return n;
  }

  // formula := [sign] term {sign term}
  Num Formula() {
    const bool neg = Cur() == u'-';
    if (IsSign(Cur())) ++pos_;
    Num sum = Term();
    // Negating after Term makes a leading '-' bind more loosely than '*' and '^': -2^2 is -4. A
    // sign changes no bound.
    if (neg) sum.v = -sum.v;
    while (IsSign(Cur())) {
      const bool minus = Cur() == u'-';
      ++pos_;
      sum = Watch(Sum(sum, Term(), minus));
    }
    return sum;
  }

  // term := factor {("*" | "/") factor}
  Num Term() {
    Num a = SignedFactor();
    while (Cur() == u'*' || Cur() == u'/') {
      const bool div = Cur() == u'/';
      ++pos_;
      const Num b = SignedFactor();
      if (div) {
        // A divisor of magnitude at most 1e-150 counts as near a guard.
        if (Abs(b.v) <= 1e-150L) nearGuard = true;
        a = Watch(Quotient(a, b));
      } else {
        const Num r = Product(a, b);
        if (r.v == 0 && a.v != 0 && b.v != 0) nearGuard = true;  // an underflow
        a = Watch(r);
      }
    }
    return a;
  }

  // In the prepared form a sign may open a factor: factor := [sign] power.
  Num SignedFactor() {
    // Only prepared texts may open a factor with a sign, as in "+Fa*+Ca". In user form "F1*-2"
    // reaches Item at the '-' and is refused.
    if (form_ != Form::Prepared || !IsSign(Cur())) return Power();
    const bool neg = Cur() == u'-';
    ++pos_;
    Num f = Power();
    if (neg) f.v = -f.v;
    return f;
  }

  // power := item {"^" exponent}
  Num Power() {
    // Item(true) allows a function as the base. The loop chains powers from left to right, so
    // 2^3^2 is (2^3)^2 = 64.
    Num b = Item(true);
    while (Cur() == u'^') {
      ++pos_;
      const Num e = Exponent();
      const Num r = Raise(b, e);
      if (r.v == 0 && b.v != 0) nearGuard = true;           // an underflow
      if (b.v == 0 && Abs(e.v) < 1e-12L) nearGuard = true;  // 0^0 is 1, 0 to any other power 0
      b = Watch(r);
    }
    return b;
  }

  // exponent := item, or in the user form "-" number, or in the prepared form sign item.
  Num Exponent() {
    bool neg = false;
    // In user form a '-' after '^' belongs to the exponent only when a number follows it, as in
    // "F1^-2".
    if (UserForm() && Cur() == u'-' && (IsDigit(At(pos_ + 1)) || At(pos_ + 1) == u'.')) {
      ++pos_;
      neg = true;
    } else if (form_ == Form::Prepared && IsSign(Cur())) {
      neg = Cur() == u'-';
      ++pos_;
    }
    // A negative user exponent must be a number. In prepared form the sign may come before any
    // item but a function.
    Num e = neg && UserForm() ? Number() : Item(false);
    if (neg) e.v = -e.v;
    return e;
  }

  // item := group | number | name | function (not right after "^")
  Num Item(bool functionAllowed) {
    const char16_t c = Cur();
    if (c == u'(') return Group();
    // These are the kind letters. In user form a name needs a digit next (F1); in internal form
    // the next character is its index letter.
    const bool kind = c == u'A' || c == u'C' || c == u'D' || c == u'F' || c == u'P';
    if (UserForm()) {
      if (IsDigit(c) || c == u'.') return Number();
      if (kind && IsDigit(At(pos_ + 1))) return UserName();
      if (functionAllowed && (c == u'E' || c == u'L' || c == u'S')) return UserFunction();
    } else {
      if (kind) return InternalName();
      // An internal function is a two-letter code followed by '('. Right after '^' no function is
      // accepted.
      if (functionAllowed && At(pos_ + 2) == u'(') return InternalFunction();
    }
    throw Refused{"no operand" + Place(pos_)};
  }

  Num Group() {
    if (Cur() != u'(') throw Refused{"no (" + Place(pos_)};
    ++pos_;
    const Num r = Formula();
    if (Cur() != u')') throw Refused{"missing )" + Place(pos_)};
    ++pos_;
    return r;
  }

  // A number runs over digits, "." and exponent letters; the character after an exponent
  // letter belongs to it. In the display form its distance from the pooled values it shows.
  Num Number() {
    const size_t start = pos_;
    // The character after E or e is skipped unread, so "1E-5" is one number. "1Ex" is also taken
    // whole, and strtold then refuses it.
    while (IsDigit(Cur()) || Cur() == u'.' || Cur() == u'E' || Cur() == u'e') {
      const bool exponent = Cur() == u'E' || Cur() == u'e';
      ++pos_;
      if (exponent) ++pos_;
    }
    // Skipping after a final exponent letter can step past the end, as in "2E".
    if (pos_ > t_.size()) throw Refused{"number cut off" + Place(start)};
    std::string s;
    // Non-ASCII characters become '?' so that strtold rejects them.
    for (size_t p = start; p < pos_; ++p) s += t_[p] < 128 ? static_cast<char>(t_[p]) : '?';
    char* end = nullptr;
    const Real v = std::strtold(s.c_str(), &end);
    if (end != s.c_str() + s.size()) throw Refused{"bad number " + s};
    Real dev = 0;
    // The number must be the text NumberText gives for some pooled |value|, and dev is the largest
    // gap between those values and the number read. For example a pooled 1/3 shows as 0.33333,
    // giving dev ≈ 3.3e-6.
    if (form_ == Form::Display) {
      bool shown = false;
      for (Real p : pool_) {
        if (ToUtf8(NumberText(Abs(p))) != s) continue;
        shown = true;
        dev = std::max(dev, Abs(Abs(p) - v));
      }
      if (!shown) throw Refused{"number " + s + " shows no pooled value"};
    }
    return {v, dev, 0};
  }

  // A user name: its kind letter and one or two digits.
  Num UserName() {
    const char16_t kind = Cur();
    // One or two digits are read. A third digit is left unread, and the text is then refused.
    long n = Cur(1) - u'0';
    pos_ += 2;
    if (IsDigit(Cur())) {
      n = n * 10 + (Cur() - u'0');
      ++pos_;
    }
    // A display shows constants as numbers, so a C name there is refused.
    if (form_ == Form::Display && kind == u'C') throw Refused{"a pool name in a display form"};
    return Name(kind, n);
  }

  Num InternalName() {
    if (pos_ + 1 >= t_.size()) throw Refused{"name cut off" + Place(pos_)};
    const char16_t kind = Cur();
    // The index letter stands for its code minus 96, so 'a' is 1 and 'l' is 12.
    const long n = static_cast<long>(Cur(1)) - 96;
    pos_ += 2;
    return Name(kind, n);
  }

  Num Name(char16_t kind, long n) {
    const auto in = [&](long hi) {
      // Indices outside 1..hi are refused before any array is read.
      if (n < 1 || n > hi) throw Refused{std::string(1, static_cast<char>(kind)) + " index " + std::to_string(n)};
    };
    switch (kind) {
      case u'A': in(30); return {vals_.A[n], 0, 0};
      case u'D': in(12); return {vals_.D[n], 0, 0};
      case u'F': in(12); return {vals_.F[n], 0, 0};
      case u'P': in(6); return {vals_.P[n], 0, 0};
      // The only other kind letter Item passes is C. pool_[n-1] holds the constant of index n, as
      // PoolValues fills it from slot 1.
      default: in(static_cast<long>(pool_.size())); return {pool_[static_cast<size_t>(n - 1)], 0, 0};
    }
  }

  // Exp, Edc, Ln, Log10, Srt as a user writes them: told apart by the first two letters,
  // the second in either case.
  Num UserFunction() {
    struct Spelling {
      char16_t first, second;
      size_t length;
      Function f;
    };
    static constexpr Spelling kSpellings[] = {{u'E', u'X', 3, Function::Exp}, {u'E', u'D', 3, Function::Edc},
                                              {u'L', u'N', 2, Function::Ln},  {u'L', u'O', 5, Function::Log10},
                                              {u'S', u'R', 3, Function::Srt}};
    // The second letter is compared in upper case, so "Exp" and "EXP" both match. length is the
    // number of letters skipped, for example 5 for Log10.
    const char16_t second = Cur(1) >= u'a' && Cur(1) <= u'z' ? static_cast<char16_t>(Cur(1) - 32) : Cur(1);
    for (const Spelling& s : kSpellings) {
      if (s.first != Cur() || s.second != second) continue;
      pos_ += s.length;
      return Call(s.f);
    }
    throw Refused{"no function" + Place(pos_)};
  }

  Num InternalFunction() {
    struct Code {
      char16_t first, second;
      Function f;
    };
    static constexpr Code kCodes[] = {{u'E', u'x', Function::Exp}, {u'E', u'd', Function::Edc},
                                      {u'L', u'n', Function::Ln},  {u'L', u'd', Function::Log10},
                                      {u'S', u'r', Function::Srt}};
    for (const Code& c : kCodes) {
      if (c.first != Cur() || c.second != Cur(1)) continue;
      pos_ += 2;
      return Call(c.f);
    }
    throw Refused{"no operand" + Place(pos_)};
  }

  Num Call(Function f) {
    const Num a = Group();
    // Ln, Log10 and Srt of an argument at most 1e-150 count as near a guard.
    if ((f == Function::Ln || f == Function::Log10 || f == Function::Srt) && a.v <= 1e-150L) nearGuard = true;
    return Watch(Apply(f, a));
  }

  char16_t Cur(size_t ahead) const { return At(pos_ + ahead); }

  const Text& t_;
  Form form_;
  const Values& vals_;
  const std::vector<Real>& pool_;
  size_t pos_ = 0;
};

}  // namespace

Evaluation Evaluate(const Text& t, Form form, const Values& vals, const std::vector<Real>& pool) {
  Evaluation r;
  try {
    Reader reader(t, form, vals, pool);
    const Num n = reader.Run();
    r.v = n.v;
    r.dev = n.dev;
    r.err = n.err;
    const Real m = Abs(n.v);
    // Besides the flags, the magnitude must be 0 or lie between 1e-250 and 1e250, far from both
    // ends of the range.
    r.usable = !reader.nearGuard && !reader.coarse && std::isfinite(n.v) && std::isfinite(n.dev) &&
               std::isfinite(n.err) && (m == 0 || (m > 1e-250L && m < 1e250L));
  } catch (const Refused& f) {
    r.refused = f.why;
  }
  return r;
}

std::vector<Real> PoolValues() {
  std::vector<Real> p;
  // Slot 0 is skipped, so element k-1 of the result is the constant with index k.
  for (long k = 1; k < PoolCount; ++k) p.push_back(ConstantPool[k]);
  return p;
}

bool Agree(const Evaluation& a, const Evaluation& b) {
  // The tolerance is a relative slack of 1e-12, plus the rounding bounds scaled by 1e3·kUnit, plus
  // twice the display deviations.
  const Real tol = 1e-12L * std::max(Abs(a.v), Abs(b.v)) + 1e3L * kUnit * (a.err + b.err) + 2 * (a.dev + b.dev);
  return Abs(a.v - b.v) <= tol;
}

Difference CentralDifference(const Text& t, Form form, const Values& vals, const std::vector<Real>& pool,
                             int species) {
  Difference out;
  Values w = vals;
  const Real x = w.F[species];
  // The step is 1e-4 relative to |x|, but at least 1e-5, so that x near 0 still gets a usable
  // step.
  const Real h = 1e-4L * std::max(Abs(x), 0.1L);
  Real fd[2];
  Real noise = 0;
  for (int k = 0; k < 2; ++k) {
    const Real hk = k == 0 ? h : h / 2;
    w.F[species] = x + hk;
    const Evaluation p = Evaluate(t, form, w, pool);
    w.F[species] = x - hk;
    const Evaluation m = Evaluate(t, form, w, pool);
    // If either side of either step is unusable, the default, unusable Difference is returned.
    if (!p.usable || !m.usable) return out;
    fd[k] = (p.v - m.v) / (2 * hk);
    noise = std::max(noise, 1e3L * kUnit * (p.err + m.err + Abs(p.v) + Abs(m.v)) / hk);
  }
  // Richardson extrapolation with steps h and h/2: (4·D(h/2) − D(h))/3 cancels the h² error term
  // of the central difference.
  out.d = (4 * fd[1] - fd[0]) / 3;
  // The gap between the two estimates stands for the truncation error, and noise is the rounding
  // of the four values divided by the step.
  out.tol = 1e-7L * Abs(out.d) + 10 * Abs(fd[1] - fd[0]) + noise;
  // A reference whose tolerance exceeds 1% of max(|d|, 1) is unusable.
  out.usable = std::isfinite(out.d) && out.tol < 1e-2L * std::max(Abs(out.d), 1.0L);
  return out;
}

bool Agree(const Evaluation& derivative, const Difference& ref) {
  return !(Abs(derivative.v - ref.d) > ref.tol + 1e3L * kUnit * derivative.err + 2 * derivative.dev);
}

bool HasFunctionPowerOf(const Text& t, const Text& V) {
  // This looks for a code E, L or S with '(' as its third character, whose closing parenthesis is
  // followed by '^', with V inside the argument. MatchParen and Mid take 1-based positions here,
  // so t[close] is the character after the closing parenthesis.
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i + 2] != u'(' || !(t[i] == u'E' || t[i] == u'L' || t[i] == u'S')) continue;
    const long close = MatchParen(t, static_cast<long>(i + 3));
    if (close < Len(t) && t[static_cast<size_t>(close)] == u'^' &&
        Mid(t, static_cast<long>(i + 4), close - 1).find(V) != Text::npos)
      return true;
  }
  return false;
}

}  // namespace quellar::reference
