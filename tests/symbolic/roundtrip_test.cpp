// The whole formula pipeline keeps the user's meaning.
//
// A user formula is prepared, simplified and shown in the display form; each species'
// derivative is taken, simplified and shown as well. The display forms are read back as
// user formulas. A reference evaluator of the user form, written here and independent of
// the module's compiler, evaluates both ends with the precedence of the formula language:
// "^" binds the single item before it (a name, a number, a group or a function) before a
// leading sign or a "-", and the single item after it; a^b^c is (a^b)^c; then "*" and "/"
// from left to right; then "+" and "-". The display form must have the value of the user
// formula, and each displayed derivative the value of the derivative of the user formula
// (a central finite difference).
//
// The display shows constants rounded (5 decimals, or 15 significant digits); every number
// read back carries the distance between its text and the pooled value it shows, and the
// evaluator carries these distances through to a bound that widens the comparison by no
// more than that rounding.
//
// QUELLAR_PROPERTY_SAMPLES sets the number of formulas (a few thousand by default),
// QUELLAR_PROPERTY_SEED the seed; QUELLAR_ROUNDTRIP_FORMULA checks one formula and prints
// its texts.
#include "symbolic/differentiate.h"
#include "symbolic/formula.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;

namespace {

// ---- reference evaluator of the user form ------------------------------------------------

struct Values {
  Real A[31], D[13], F[13], P[7];
};

struct Refused {
  std::string why;
};

// A value, a bound of its distance from the value with every number exact (the display's
// rounding of constants, carried to first order), and a bound of its rounding error in
// units of the unit roundoff.
struct Num {
  Real v, dev, err;
};

Real Abs(Real x) { return std::fabs(x); }

// How far a number of the text may lie from the value it stands for: 0 for a user formula;
// for a display form, the largest distance between the number and a pooled value shown
// with exactly that text (a number that shows no pooled value is refused).
enum class Numbers { Exact, Displayed };

class UserEvaluator {
 public:
  UserEvaluator(const std::string& t, const Values& vals, const std::vector<Real>& pool, Numbers numbers)
      : t_(t), vals_(vals), pool_(pool), numbers_(numbers) {}

  Num Run() {
    Num r = Formula();
    if (pos_ != t_.size()) throw Refused{"text after the end at " + std::to_string(pos_ + 1)};
    return r;
  }
  bool nearGuard = false;  // a guard of the module's evaluator would take effect, or nearly
  bool coarse = false;     // the display's rounding moves a value by more than its first order

 private:
  char Cur() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }
  char At(size_t p) const { return p < t_.size() ? t_[p] : '\0'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // A value whose bound of deviation is not small against it: the rounding of the
  // displayed numbers decides it, and the bound to first order no longer holds.
  // A value near either end of the range of reals (an underflow to 0 included) depends
  // on the order of the operations that reach it: equal formulas may differ there.
  Num Watch(Num n) {
    if (n.dev > 1e-3L * Abs(n.v)) coarse = true;
    if ((n.v != 0 && Abs(n.v) < 1e-4000L) || Abs(n.v) > 1e4000L) nearGuard = true;
    return n;
  }

  Num Formula() {
    bool neg = false;
    if (Cur() == '+' || Cur() == '-') {
      neg = Cur() == '-';
      ++pos_;
    }
    Num sum = Term();
    if (neg) sum.v = -sum.v;
    while (Cur() == '+' || Cur() == '-') {
      const bool minus = Cur() == '-';
      ++pos_;
      Num b = Term();
      const Real r = minus ? sum.v - b.v : sum.v + b.v;
      sum = Watch({r, sum.dev + b.dev, sum.err + b.err + Abs(r)});
    }
    return sum;
  }

  Num Term() {
    Num a = Power();
    while (Cur() == '*' || Cur() == '/') {
      const bool div = Cur() == '/';
      ++pos_;
      Num b = Power();
      if (div) {
        if (Abs(b.v) <= 1e-150L) nearGuard = true;
        const Real r = a.v / b.v;
        a = Watch({r, a.dev / Abs(b.v) + Abs(r) * (b.dev / Abs(b.v)), a.err / Abs(b.v) + Abs(r) * (b.err / Abs(b.v)) + Abs(r)});
      } else {
        const Real r = a.v * b.v;
        if (r == 0 && a.v != 0 && b.v != 0) nearGuard = true;  // an underflow
        a = Watch({r, a.dev * Abs(b.v) + b.dev * Abs(a.v), a.err * Abs(b.v) + b.err * Abs(a.v) + Abs(r)});
      }
    }
    return a;
  }

  Num Power() {
    Num b = Item(true);
    while (Cur() == '^') {
      ++pos_;
      Num e;
      if (Cur() == '-' && (IsDigit(At(pos_ + 1)) || At(pos_ + 1) == '.')) {  // "^-2": a negative number
        ++pos_;
        e = Number();
        e.v = -e.v;
      } else {
        e = Item(false);
      }
      const Num r = Raise(b, e);
      if (r.v == 0 && b.v != 0) nearGuard = true;  // an underflow
      if (b.v == 0 && Abs(e.v) < 1e-12L) nearGuard = true;  // 0^0 is 1, 0 to any other power 0
      b = Watch(r);
    }
    return b;
  }

  static Num Raise(Num b, Num e) {
    const Real r = std::pow(b.v, e.v);  // not a number for a negative base and a fraction: skipped
    if (b.v == 0.0L) return {r, b.dev + e.dev, b.err + e.err + Abs(r)};
    const Real l = Abs(std::log(Abs(b.v)));
    return {r, Abs(r) * (Abs(e.v) * b.dev / Abs(b.v) + l * e.dev),
            Abs(r) * (1 + Abs(e.v) * b.err / Abs(b.v) + l * e.err + Abs(e.v * l))};
  }

  Num Number() {
    // A number runs over digits, "." and exponent letters; the character after an
    // exponent letter belongs to it.
    const size_t start = pos_;
    while (IsDigit(Cur()) || Cur() == '.' || Cur() == 'E' || Cur() == 'e') {
      const bool exponent = Cur() == 'E' || Cur() == 'e';
      ++pos_;
      if (exponent) ++pos_;
    }
    if (pos_ > t_.size()) throw Refused{"number cut off"};
    const std::string s = t_.substr(start, pos_ - start);
    char* end = nullptr;
    const Real v = std::strtold(s.c_str(), &end);
    if (end != s.c_str() + s.size()) throw Refused{"bad number " + s};
    Real dev = 0;
    if (numbers_ == Numbers::Displayed) {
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

  Num Group() {
    if (Cur() != '(') throw Refused{"no ( at " + std::to_string(pos_ + 1)};
    ++pos_;
    Num r = Formula();
    if (Cur() != ')') throw Refused{"missing ) at " + std::to_string(pos_ + 1)};
    ++pos_;
    return r;
  }

  Num Name() {
    const char kind = Cur();
    ++pos_;
    if (!IsDigit(Cur())) throw Refused{"name without index"};
    long n = Cur() - '0';
    ++pos_;
    if (IsDigit(Cur())) {
      n = n * 10 + (Cur() - '0');
      ++pos_;
    }
    const auto in = [&](long hi) {
      if (n < 1 || n > hi) throw Refused{std::string(1, kind) + " index " + std::to_string(n)};
    };
    switch (kind) {
      case 'A': in(30); return {vals_.A[n], 0, 0};
      case 'D': in(12); return {vals_.D[n], 0, 0};
      case 'F': in(12); return {vals_.F[n], 0, 0};
      case 'P': in(6); return {vals_.P[n], 0, 0};
      default:
        if (numbers_ == Numbers::Displayed) throw Refused{"a pool name in a display form"};
        if (n < 1 || static_cast<size_t>(n) > pool_.size()) throw Refused{"C index"};
        return {pool_[static_cast<size_t>(n - 1)], 0, 0};
    }
  }

  // Exp, Edc, Ln, Log10, Srt as the language accepts them (the second letter in either
  // case, the rest of the name any characters).
  Num Function() {
    const char first = Cur(), second = static_cast<char>(std::toupper(At(pos_ + 1)));
    int kind;
    size_t length;
    if (first == 'E' && second == 'X') kind = 0, length = 3;
    else if (first == 'E' && second == 'D') kind = 1, length = 3;
    else if (first == 'L' && second == 'N') kind = 2, length = 2;
    else if (first == 'L' && second == 'O') kind = 3, length = 5;
    else if (first == 'S' && second == 'R') kind = 4, length = 3;
    else throw Refused{"no function at " + std::to_string(pos_ + 1)};
    pos_ += length;
    const Num a = Group();
    return Watch(Apply(kind, a));
  }

  Num Apply(int kind, const Num& a) {
    const Real ln10 = std::log(10.0L);
    Real r;
    switch (kind) {
      case 0:
        r = std::exp(a.v);
        return {r, Abs(r) * a.dev, Abs(r) * (1 + a.err + Abs(a.v))};
      case 1:
        r = std::pow(10.0L, a.v);
        return {r, Abs(r) * ln10 * a.dev, Abs(r) * (1 + ln10 * (a.err + Abs(a.v)))};
      default:
        break;
    }
    if (a.v <= 1e-150L) nearGuard = true;
    if (kind == 4) {
      r = std::sqrt(a.v);
      return {r, a.dev / (2 * r), r + a.err / (2 * r)};
    }
    r = std::log(a.v);
    if (kind == 3) r /= ln10;
    return {r, a.dev / Abs(a.v) / (kind == 3 ? ln10 : 1), Abs(r) + a.err / Abs(a.v)};
  }

  Num Item(bool functionAllowed) {
    const char c = Cur();
    if (c == '(') return Group();
    if (IsDigit(c) || c == '.') return Number();
    if ((c == 'A' || c == 'C' || c == 'D' || c == 'F' || c == 'P') && IsDigit(At(pos_ + 1))) return Name();
    if (functionAllowed && (c == 'E' || c == 'L' || c == 'S')) return Function();
    throw Refused{"no operand at " + std::to_string(pos_ + 1)};
  }

  const std::string& t_;
  const Values& vals_;
  const std::vector<Real>& pool_;
  Numbers numbers_;
  size_t pos_ = 0;
};

constexpr Real kUnit = 5.421e-20L;  // unit roundoff of the 80-bit real

// Value of a user-form text; `usable` is false when a guard would act, the value is not
// finite or lies far outside the doubles the host sees, or the text is refused.
struct Evaluation {
  Real v = 0, dev = 0, err = 0;
  bool usable = false;
  std::string refused;
};

Evaluation Evaluate(const std::string& t, const Values& vals, const std::vector<Real>& pool, Numbers numbers) {
  Evaluation r;
  try {
    UserEvaluator ev(t, vals, pool, numbers);
    const Num n = ev.Run();
    r.v = n.v;
    r.dev = n.dev;
    r.err = n.err;
    const Real m = Abs(n.v);
    r.usable = !ev.nearGuard && !ev.coarse && std::isfinite(n.v) && std::isfinite(n.dev) && std::isfinite(n.err) &&
               (m == 0 || (m > 1e-250L && m < 1e250L));
  } catch (const Refused& f) {
    r.refused = f.why;
  }
  return r;
}

// Equal up to the rounding of 80-bit arithmetic (both sides) and of the displayed numbers.
bool Agree(const Evaluation& user, const Evaluation& shown) {
  const Real tol = 1e-12L * std::max(Abs(user.v), Abs(shown.v)) + 1e3L * kUnit * (user.err + shown.err) +
                   2 * (user.dev + shown.dev);
  return Abs(user.v - shown.v) <= tol;
}

Real& Cell(Values& vals, int species) { return vals.F[species]; }

// Derivative of the user formula by F<species> by central differences with one
// Richardson step; `usable` false where the difference cannot be trusted.
struct Difference {
  Real d = 0, tol = 0;
  bool usable = false;
};

Difference CentralDifference(const std::string& user, const Values& vals, const std::vector<Real>& pool, int species) {
  Difference out;
  Values w = vals;
  const Real x = Cell(w, species);
  const Real h = 1e-4L * std::max(Abs(x), 0.1L);
  Real fd[2];
  Real noise = 0;
  for (int k = 0; k < 2; ++k) {
    const Real hk = k == 0 ? h : h / 2;
    Cell(w, species) = x + hk;
    const Evaluation p = Evaluate(user, w, pool, Numbers::Exact);
    Cell(w, species) = x - hk;
    const Evaluation m = Evaluate(user, w, pool, Numbers::Exact);
    if (!p.usable || !m.usable) return out;
    fd[k] = (p.v - m.v) / (2 * hk);
    noise = std::max(noise, 1e3L * kUnit * (p.err + m.err + Abs(p.v) + Abs(m.v)) / hk);
  }
  out.d = (4 * fd[1] - fd[0]) / 3;
  out.tol = 1e-7L * Abs(out.d) + 10 * Abs(fd[1] - fd[0]) + noise;
  out.usable = std::isfinite(out.d) && out.tol < 1e-2L * std::max(Abs(out.d), 1.0L);
  return out;
}

// ---- generator of user formulas ----------------------------------------------------------

struct Generator {
  std::mt19937_64 rng;
  std::vector<std::string> numbers;
  int budget = 0;     // items left, to keep formulas moderate
  int poolNames = 0;  // pool names C1.. that a formula may use (C1 names its first number)

  explicit Generator(uint64_t seed) : rng(seed) {}

  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T>
  const T& OneOf(const std::vector<T>& v) { return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))]; }

  std::string Name() {
    const int k = Pick(24);
    if (k < 12) return "F" + std::to_string(1 + Pick(3));
    if (k < 13) return "F" + std::to_string(4 + Pick(9));
    if (k < 17) return "A" + std::to_string(1 + Pick(30));
    if (k < 19) return "P" + std::to_string(1 + Pick(6));
    if (k < 21) return "D" + std::to_string(1 + Pick(12));
    if (k < 22 && poolNames > 0) return "C" + std::to_string(1 + Pick(poolNames));
    return "F" + std::to_string(1 + Pick(3));
  }
  std::string Number() { return OneOf(numbers); }
  std::string Function() {
    static const std::vector<std::string> names = {"Exp", "EXP", "Exp", "Edc", "EDC", "Ln", "LN",
                                                   "Log10", "LOG10", "Srt", "SRT"};
    return OneOf(names);
  }

  std::string Item(int depth) {
    --budget;
    int k = Pick(100);
    if (depth <= 0 || budget <= 0) k = Pick(70);
    if (k < 45) return Name();
    if (k < 70) return Number();
    if (k < 80) return "(" + Expr(depth - 1) + ")";
    if (k < 84) return "((" + Expr(depth - 1) + "))";
    if (k < 88) return "(-" + (Chance(70) ? Number() : Name()) + ")";
    const std::string f = Function();
    // Exponentials of a small argument stay finite.
    if (f[0] == 'E') return f + "(" + (Chance(50) ? Name() : "-" + Name() + "/" + Number()) + ")";
    return f + "(" + Expr(depth - 1) + ")";
  }
  std::string Exponent(int depth) {
    const int k = Pick(100);
    if (k < 35) return Number();
    if (k < 50) return "-" + Number();
    if (k < 75) return Name();
    return "(" + Expr(depth - 1) + ")";
  }
  std::string Factor(int depth) {
    std::string f = Item(depth);
    if (Chance(25)) {
      f += "^" + Exponent(depth);
      if (Chance(12)) f += "^" + Exponent(depth);
    }
    return f;
  }
  std::string Term(int depth) {
    std::string t = Factor(depth);
    const int n = Pick(4);
    for (int i = 0; i < n && budget > 0; ++i) t += (Chance(65) ? "*" : "/") + Factor(depth);
    return t;
  }
  std::string Expr(int depth) {
    std::string e = Chance(20) ? "-" : (Chance(5) ? "+" : "");
    e += Term(depth);
    const int n = Pick(3);
    for (int i = 0; i < n && budget > 0; ++i) e += (Chance(55) ? "+" : "-") + Term(depth);
    return e;
  }
  std::string Formula() {
    // Numbers that the display shows exactly, and a few that it rounds.
    static const std::vector<std::string> exact = {"0",   "1",   "2",    "3",   "0.5",  "1.5", "2.5",   "10",
                                                   "1e2", ".25", "4",    "0.1", "1E-1", "7",   "1",     "2",
                                                   "1",   "0",   "1000", "5.",  "2E+3", "0.125", "12345.678",
                                                   "2.5E-7", "9999", "0.001", "1e30", "1E-30", "9999.5"};
    static const std::vector<std::string> rounded = {"3.14159265", "0.333333333333", "1.000001234", "2.718281828",
                                                     "0.0004"};
    numbers.clear();
    const int n = 2 + Pick(4);
    for (int i = 0; i < n; ++i) numbers.push_back(Chance(12) ? OneOf(rounded) : OneOf(exact));
    poolNames = Chance(20) ? 1 : 0;
    budget = Chance(10) ? 16 + Pick(24) : 4 + Pick(14);
    std::string f = Expr(2 + Pick(Chance(10) ? 4 : 2));
    for (int blanks = Pick(3); blanks > 0; --blanks)
      if (Chance(30)) f.insert(static_cast<size_t>(Pick(static_cast<int>(f.size()) + 1)), " ");
    return f;
  }

  Values RandomValues(bool signedValues) {
    Values v;
    std::uniform_real_distribution<double> mag(0.5, 2.5);
    const auto one = [&] {
      const Real x = static_cast<Real>(mag(rng));
      return (signedValues && Chance(50)) ? -x : x;
    };
    for (Real& x : v.A) x = one();
    for (Real& x : v.D) x = one();
    for (Real& x : v.F) x = one();
    for (Real& x : v.P) x = one();
    return v;
  }
};

// ---- the round trip ------------------------------------------------------------------

std::string WithoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

std::vector<Real> Pool() {
  std::vector<Real> p;
  for (long k = 1; k < PoolCount; ++k) p.push_back(ConstantPool[k]);
  return p;
}

std::string Shown(const Text& internal) {
  Text t = internal;
  DisplayFormula(t);
  return ToUtf8(t);
}

// A function value that holds V and stands as the base of a power: the power rule takes
// the function's argument for the base and writes a text no reader accepts (the model
// reports it in its status).
bool HasFunctionPowerOf(const Text& t, const Text& V) {
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i + 2] != u'(' || !(t[i] == u'E' || t[i] == u'L' || t[i] == u'S')) continue;
    const long close = MatchParen(t, static_cast<long>(i + 3));
    if (close < Len(t) && t[static_cast<size_t>(close)] == u'^' &&
        Mid(t, static_cast<long>(i + 4), close - 1).find(V) != Text::npos)
      return true;
  }
  return false;
}

struct Stats {
  long formulas = 0, emptyPoolNames = 0, poolFull = 0, divisionByZero = 0, values = 0, derivatives = 0, derivativeErrors = 0,
       knownRefusals = 0, failures = 0;
  bool mayDivideByZero = false;
  std::vector<std::string> reports;
};

void Report(Stats& s, const std::string& what) {
  ++s.failures;
  if (s.reports.size() < 30) s.reports.push_back(what);
}

std::string Quote(const std::string& s) { return "«" + s + "»"; }

std::string Values2(Real a, Real b) {
  std::ostringstream o;
  o.precision(17);
  o << static_cast<double>(a) << " -> " << static_cast<double>(b);
  return o.str();
}

// Checks one user formula; faults are reported into `s`. An Abort escapes to the caller.
void CheckFormula(Generator& gen, const std::string& user, Stats& s, bool verbose) {
  ResetConstantPool();
  Text prepared = ToText(user);
  int16_t errors = 0;
  PrepareFormula(prepared, errors);
  const std::string ctx0 = "user " + Quote(user) + " prepared " + Quote(ToUtf8(prepared));
  if (errors != 0) {
    Report(s, "preparation counted " + std::to_string(errors) + " errors: " + ctx0);
    return;
  }
  for (size_t k = 0; k + 1 < prepared.size(); ++k)
    if (prepared[k] == u'C' && static_cast<long>(prepared[k + 1]) - 96 >= PoolCount) {
      ++s.emptyPoolNames;  // the formula names a pool entry that holds no value yet
      return;
    }
  const std::vector<Real> userPool = Pool();  // what "C1".. name
  const std::string written = WithoutBlanks(user);  // blanks may stand anywhere
  // A formula that divides by 0 (a guard of the evaluator acts) may make the simplifier
  // divide by a constant 0, which fails the call.
  {
    const Evaluation probe = Evaluate(written, gen.RandomValues(false), userPool, Numbers::Exact);
    s.mayDivideByZero = probe.refused.empty() && !probe.usable;
  }
  Text simplified = prepared;
  Simplify(simplified);
  const std::string shown = Shown(simplified);
  const std::string ctx = ctx0 + " simplified " + Quote(ToUtf8(simplified)) + " shown " + Quote(shown);
  if (verbose) std::printf("%s\n", ctx.c_str());

  const bool signedValues = gen.Chance(30);
  std::vector<Values> points;
  for (int k = 0; k < (verbose ? 20 : 3); ++k) points.push_back(gen.RandomValues(signedValues));

  for (const Values& vals : points) {
    const Evaluation u = Evaluate(written, vals, userPool, Numbers::Exact);
    if (!u.refused.empty()) {
      Report(s, "the reference refuses the user formula (" + u.refused + "): " + ctx);
      return;
    }
    const std::vector<Real> pool = Pool();
    const Evaluation b = Evaluate(shown, vals, pool, Numbers::Displayed);
    if (!b.refused.empty()) {
      Report(s, "display form does not read back (" + b.refused + "): " + ctx);
      return;
    }
    if (!u.usable || !b.usable) continue;
    ++s.values;
    if (!Agree(u, b)) {
      Report(s, "value changed " + Values2(u.v, b.v) + ": " + ctx);
      return;
    }
  }

  // Every species: F1..F3 always, F4..F12 where the formula holds them.
  for (int species = 1; species <= 12; ++species) {
    const Text V = {u'F', static_cast<char16_t>(96 + species)};
    if (species > 3 && prepared.find(V) == Text::npos) continue;
    int16_t derr = 0;
    Text d = Differentiate(simplified, V, derr);
    if (derr != 0) {
      ++s.derivativeErrors;
      continue;
    }
    Simplify(d);
    const std::string shownD = Shown(d);
    const std::string dctx = "d/dF" + std::to_string(species) + " " + Quote(ToUtf8(d)) + " shown " +
                             Quote(shownD) + " of " + ctx;
    if (verbose) std::printf("%s\n", dctx.c_str());
    const std::vector<Real> pool = Pool();
    for (const Values& vals : points) {
      const Evaluation dv = Evaluate(shownD, vals, pool, Numbers::Displayed);
      if (!dv.refused.empty()) {
        if (HasFunctionPowerOf(simplified, V)) ++s.knownRefusals;
        else Report(s, "derivative does not read back (" + dv.refused + "): " + dctx);
        break;
      }
      const Difference ref = CentralDifference(written, vals, userPool, species);
      if (!dv.usable || !ref.usable) continue;
      ++s.derivatives;
      if (Abs(dv.v - ref.d) > ref.tol + 1e3L * kUnit * dv.err + 2 * dv.dev) {
        Report(s, "derivative wrong " + Values2(ref.d, dv.v) + ": " + dctx);
        break;
      }
    }
  }
}

long EnvLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace

TEST(RoundTrip, DisplayFormsKeepTheValueOfGeneratedUserFormulas) {
  const long samples = EnvLong("QUELLAR_PROPERTY_SAMPLES", 5000);
  Generator gen(static_cast<uint64_t>(EnvLong("QUELLAR_PROPERTY_SEED", 1214)));
  Stats s;
  const char* one = std::getenv("QUELLAR_ROUNDTRIP_FORMULA");
  for (long n = 0; n < (one ? 1 : samples); ++n) {
    const std::string user = one ? std::string(one) : gen.Formula();
    ++s.formulas;
    try {
      CheckFormula(gen, user, s, one != nullptr);
    } catch (const Abort& a) {
      if (PoolCount > 30) {
        ++s.poolFull;  // more than 29 constants: such a model fails to load
      } else if (a.code == kFloatingPoint && s.mayDivideByZero) {
        ++s.divisionByZero;  // a constant 0 became a divisor
      } else {
        Report(s, "aborted (" + std::to_string(a.code) + " " + a.message + "): user " + Quote(user));
      }
    }
  }
  for (const std::string& r : s.reports) ADD_FAILURE() << r;
  EXPECT_EQ(s.failures, 0);
  std::printf("formulas %ld, naming an empty pool entry %ld, pool full %ld, division by constant 0 %ld, values compared %ld, derivatives compared %ld, "
              "derivative errors %ld, known refusals %ld, failures %ld\n",
              s.formulas, s.emptyPoolNames, s.poolFull, s.divisionByZero, s.values, s.derivatives, s.derivativeErrors, s.knownRefusals,
              s.failures);
}

// Faults of the pipeline that changed what the user reads back. Each row: the user
// formula, the text the pipeline gave before the mend, the simplified internal text and
// the display form it gives now; the display form must read back with the value of the
// user formula.
TEST(RoundTrip, KnownFaultsReadBackWithTheirMeaning) {
  struct Row {
    const char* user;
    const char* before;  // what the pipeline gave before the mend
    const char* simplified;
    const char* shown;
  };
  const std::vector<Row> rows = {
      // The "-" joined the number that is the base of a power.
      {"-2^2", "+Ca^Cb with Ca = -2: (-2)^2 = 4", "-Ca^Ca", "-2^2"},
      {"A1-10^P1", "+Aa+Ca^Pa with Ca = -10: A1+(-10)^P1", "+Aa-Ca^Pa", "A1-10^P1"},
      // A negative constant base was shown without parentheses.
      {"(-4)^100", "-4^100", "+Ca^Cb", "(-4)^100"},
      {"F1*(-2)^3", "F1*-2^3", "+Fa*Ca^Cb", "F1*(-2)^3"},
      // DropOnes on the whole text joined the terms around a "*1/1" or "/1/1".
      {"F1*1/1+F4", "F1*F4", "+Fa+Fd", "F1+F4"},
      {"A1*1/1-F2", "-A1*F2", "+Aa-Fb", "A1-F2"},
      {"F1/1/1-A6", "F1/-A6", "+Fa-Af", "F1-A6"},
      // MergePowers, divisor form, with the first occurrence first in its term.
      {"F1/F1^2", "+/Fa: /F1", "+Fa^Cc", "F1^(-1)"},
      {"P1+F1/F1^7*F1", "+Pa+/F^Cea^(Cd)", "+Pa+Fa^Cd", "P1+F1^(-5)"},
      // FoldSums from inside a group cut the run back into the middle of a name.
      {"-(-(F3)+0.5+2)-Ln(F1)", "range error", "-(-Fc+Cc)-Ln(Fa)", "-(-F3+2.5)-Ln(F1)"},
  };
  Values vals;
  for (Real& x : vals.A) x = 1.25L;
  for (Real& x : vals.D) x = 0.75L;
  for (Real& x : vals.F) x = 1.5L;
  for (Real& x : vals.P) x = 2.5L;
  for (const Row& row : rows) {
    ResetConstantPool();
    Text t = ToText(row.user);
    int16_t errors = 0;
    PrepareFormula(t, errors);
    EXPECT_EQ(errors, 0) << row.user;
    Simplify(t);
    EXPECT_EQ(ToUtf8(t), row.simplified) << row.user << " (before: " << row.before << ")";
    const std::string shown = Shown(t);
    EXPECT_EQ(shown, row.shown) << row.user << " (before: " << row.before << ")";
    const Evaluation u = Evaluate(row.user, vals, Pool(), Numbers::Exact);
    const Evaluation b = Evaluate(shown, vals, Pool(), Numbers::Displayed);
    EXPECT_TRUE(u.usable && b.usable && Agree(u, b)) << row.user << ": " << Values2(u.v, b.v) << " " << b.refused;
  }
}
