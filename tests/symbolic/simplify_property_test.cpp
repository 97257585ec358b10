// Property test of the simplifier and the differentiator over generated user formulas.
//
// Each formula is prepared and simplified; the simplified text must have the value of
// the prepared text at random values of the names. Each derivative by F1..F3 (as the
// model builds it: differentiated, simplified, multiplied term by term by the variable,
// simplified again, and differentiated a second time) must agree with a central finite
// difference. Every text must begin with a sign and its parentheses must match.
//
// Texts are evaluated by a small reference evaluator of the internal form written
// here, independent of the module's compiler: "^" binds the single item before it and
// the single item after it, a^b^c is (a^b)^c, then "*" and "/", then "+" and "-".
//
// QUELLAR_PROPERTY_SAMPLES sets the number of formulas (a few thousand by default);
// QUELLAR_PROPERTY_SEED the seed.
#include "symbolic/differentiate.h"
#include "symbolic/formula.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;

namespace {

// ---- reference evaluator ----------------------------------------------------------------

struct Values {
  Real A[31], D[13], F[13], P[7];
};

struct Refused {
  std::string why;
};

// A value and a first-order bound of its rounding error (in units of the unit roundoff),
// so that values computed by different but equal formulas can be compared fairly where
// terms cancel.
struct Num {
  Real v;
  Real e;
};

class Evaluator {
 public:
  // lenient: a sign may also open a factor ("*-F2"), as a user may write it.
  Evaluator(const Text& t, const Values& vals, bool lenient) : t_(t), vals_(vals), lenient_(lenient) {}

  Num Run() {
    Num r = Formula();
    if (pos_ != t_.size()) throw Refused{"text after the end at " + std::to_string(pos_ + 1)};
    return r;
  }
  bool nearGuard = false;  // a guard of the evaluator took effect or nearly did

 private:
  char16_t Cur() const { return pos_ < t_.size() ? t_[pos_] : char16_t(0); }

  Num Formula() {
    bool neg = false;
    if (Cur() == u'+' || Cur() == u'-') {
      neg = Cur() == u'-';
      ++pos_;
    }
    Num sum = Term();
    if (neg) sum.v = -sum.v;
    while (Cur() == u'+' || Cur() == u'-') {
      bool minus = Cur() == u'-';
      ++pos_;
      Num b = Term();
      Real r = minus ? sum.v - b.v : sum.v + b.v;
      sum = {r, sum.e + b.e + std::fabs(r)};
    }
    return sum;
  }

  Num Term() {
    Num a = SignedFactor();
    while (Cur() == u'*' || Cur() == u'/') {
      bool div = Cur() == u'/';
      ++pos_;
      Num b = SignedFactor();
      if (div) {
        if (std::fabs(b.v) <= 1e-150L) nearGuard = true;
        Real r = a.v / b.v;
        a = {r, a.e / std::fabs(b.v) + b.e * std::fabs(a.v) / (b.v * b.v) + std::fabs(r)};
      } else {
        Real r = a.v * b.v;
        a = {r, a.e * std::fabs(b.v) + b.e * std::fabs(a.v) + std::fabs(r)};
      }
    }
    return a;
  }

  Num SignedFactor() {
    if (lenient_ && (Cur() == u'+' || Cur() == u'-')) {
      bool neg = Cur() == u'-';
      ++pos_;
      Num f = Factor();
      if (neg) f.v = -f.v;
      return f;
    }
    return Factor();
  }

  Num Factor() {
    Num b = Item(true);
    while (Cur() == u'^') {
      ++pos_;
      bool neg = false;
      if (lenient_ && (Cur() == u'+' || Cur() == u'-')) {  // "^+C" of a joined negative number
        neg = Cur() == u'-';
        ++pos_;
      }
      Num e = Item(false);
      if (neg) e.v = -e.v;
      b = Power(b, e);
    }
    return b;
  }

  static Num Power(Num b, Num e) {
    Real r;
    if (e.v == std::floor(e.v) && std::fabs(e.v) <= 2147483647.0L) {
      long n = static_cast<long>(std::fabs(e.v));
      Real x = b.v;
      r = 1.0L;
      while (n != 0) {
        if (n & 1) r *= x;
        x *= x;
        n >>= 1;
      }
      if (e.v < 0) r = 1.0L / r;
    } else if (b.v == 0.0L) {
      r = 0.0L;
    } else {
      r = std::exp(e.v * std::log(b.v));
    }
    Real err = std::fabs(r);
    if (b.v != 0.0L)
      err += std::fabs(r) * (std::fabs(e.v) * b.e / std::fabs(b.v) + std::fabs(std::log(std::fabs(b.v))) * e.e +
                             std::fabs(e.v * std::log(std::fabs(b.v))));
    else
      err += b.e + e.e;
    return {r, err};
  }

  Num Group() {
    ++pos_;  // "("
    Num r = Formula();
    if (Cur() != u')') throw Refused{"missing ) at " + std::to_string(pos_ + 1)};
    ++pos_;
    return r;
  }

  Num Item(bool functionAllowed) {
    char16_t c = Cur();
    if (c == u'(') return Group();
    if (c == u'A' || c == u'D' || c == u'F' || c == u'P' || c == u'C') {
      if (pos_ + 1 >= t_.size()) throw Refused{"name cut off"};
      long n = static_cast<long>(t_[pos_ + 1]) - 96;
      pos_ += 2;
      Real v;
      switch (c) {
        case u'A': if (n < 1 || n > 30) throw Refused{"A index"}; v = vals_.A[n]; break;
        case u'D': if (n < 1 || n > 12) throw Refused{"D index"}; v = vals_.D[n]; break;
        case u'F': if (n < 1 || n > 12) throw Refused{"F index"}; v = vals_.F[n]; break;
        case u'P': if (n < 1 || n > 6) throw Refused{"P index"}; v = vals_.P[n]; break;
        default: if (n < 1 || n > 30) throw Refused{"C index"}; v = ConstantPool[n]; break;
      }
      return {v, 0.0L};
    }
    if (functionAllowed && pos_ + 2 < t_.size() && t_[pos_ + 2] == u'(') {
      Text fn = t_.substr(pos_, 2);
      pos_ += 2;
      if (fn == u"Ex" || fn == u"Ed" || fn == u"Ln" || fn == u"Ld" || fn == u"Sr") {
        Num a = Group();
        Real r;
        if (fn == u"Ex") return {r = std::exp(a.v), std::fabs(r) * (1 + a.e + std::fabs(a.v))};
        if (fn == u"Ed")
          return {r = std::exp(a.v * std::log(10.0L)), std::fabs(r) * (1 + 2.31L * (a.e + std::fabs(a.v)))};
        if (a.v <= 1e-150L) nearGuard = true;
        if (fn == u"Sr") {
          r = a.v > 1e-200L ? std::sqrt(a.v) : 0.0L;
          return {r, r + (r > 0 ? a.e / (2 * r) : a.e)};
        }
        Real x = a.v > 1e-200L ? a.v : 1e-200L;
        r = std::log(x);
        if (fn == u"Ld") r = r / std::log(10.0L);
        return {r, std::fabs(r) + a.e / x};
      }
    }
    throw Refused{"no operand at " + std::to_string(pos_ + 1)};
  }

  const Text& t_;
  const Values& vals_;
  bool lenient_;
  size_t pos_ = 0;
};

// Value of a text; `usable` is false when a guard took effect, the value is not finite
// or the text is refused (then `refused` says why).
struct Evaluation {
  Real v = 0, e = 0;
  bool usable = false;
  std::string refused;
};

Evaluation Evaluate(const Text& t, const Values& vals, bool lenient = false) {
  Evaluation r;
  try {
    Evaluator ev(t, vals, lenient);
    Num n = ev.Run();
    r.v = n.v;
    r.e = n.e;
    // Values far outside the range of the host's doubles are left out.
    Real m = std::fabs(n.v);
    r.usable = !ev.nearGuard && std::isfinite(n.v) && std::isfinite(n.e) && (m == 0 || (m > 1e-250L && m < 1e250L));
  } catch (const Refused& f) {
    r.refused = f.why.empty() ? "refused" : f.why;
  }
  return r;
}

constexpr Real kUnit = 5.421e-20L;  // unit roundoff of the 80-bit real

bool Agree(const Evaluation& a, const Evaluation& b) {
  Real tol = 1e-12L * std::max(std::fabs(a.v), std::fabs(b.v)) + 1e3L * kUnit * (a.e + b.e);
  return std::fabs(a.v - b.v) <= tol;
}

Real& Cell(Values& vals, const Text& name) {
  long n = static_cast<long>(name[1]) - 96;
  switch (name[0]) {
    case u'A': return vals.A[n];
    case u'D': return vals.D[n];
    case u'P': return vals.P[n];
    default: return vals.F[n];
  }
}

// Derivative of `text` by the variable `V` at `vals` by central differences (with one
// Richardson step); `usable` false when the difference cannot be trusted.
struct Difference {
  Real d = 0, tol = 0;
  bool usable = false;
};

Difference CentralDifference(const Text& text, const Values& vals, const Text& V) {
  Difference out;
  Values w = vals;
  Real x = Cell(w, V);
  Real h = 1e-4L * std::max(std::fabs(x), 0.1L);
  Real fd[2];
  Real noise = 0;
  for (int k = 0; k < 2; ++k) {
    Real hk = k == 0 ? h : h / 2;
    Cell(w, V) = x + hk;
    Evaluation p = Evaluate(text, w);
    Cell(w, V) = x - hk;
    Evaluation m = Evaluate(text, w);
    if (!p.usable || !m.usable) return out;
    fd[k] = (p.v - m.v) / (2 * hk);
    noise = std::max(noise, 1e3L * kUnit * (p.e + m.e + std::fabs(p.v) + std::fabs(m.v)) / hk);
  }
  out.d = (4 * fd[1] - fd[0]) / 3;
  out.tol = 1e-7L * std::fabs(out.d) + 10 * std::fabs(fd[1] - fd[0]) + noise;
  out.usable = std::isfinite(out.d) && out.tol < 1e-2L * std::max(std::fabs(out.d), 1.0L);
  return out;
}

// ---- generator of user formulas -------------------------------------------------------

struct Generator {
  std::mt19937_64 rng;
  std::vector<std::string> numbers;
  int budget = 0;       // items left, to keep formulas moderate
  bool nested = false;  // favour groups within groups, with few powers

  explicit Generator(uint64_t seed) : rng(seed) {}

  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string Name() {
    int k = Pick(20);
    if (k < 11) return "F" + std::to_string(1 + Pick(3));
    if (k < 12) return "F" + std::to_string(4 + Pick(9));
    if (k < 16) return "A" + std::to_string(std::vector<int>{1, 2, 12, 30}[static_cast<size_t>(Pick(4))]);
    if (k < 18) return "P" + std::to_string(1 + Pick(6));
    if (k < 19 && Chance(30)) return "C1";  // the first pooled constant, named by the user
    return "D" + std::to_string(1 + Pick(12));
  }
  std::string Number() { return numbers[static_cast<size_t>(Pick(static_cast<int>(numbers.size())))]; }

  std::string Item(int depth) {
    --budget;
    int k = Pick(100);
    if (depth <= 0 || budget <= 0) k = Pick(70);
    if (nested && depth > 0 && budget > 0) k = Chance(45) ? 70 : Pick(70);  // groups in groups
    if (k < 45) return Name();
    if (k < 70) return Number();
    if (k < 82) return "(" + Expr(depth - 1) + ")";
    if (k < 85) return "((" + Expr(depth - 1) + "))";
    static const char* fns[] = {"Exp", "Edc", "Ln", "Log10", "Srt", "EXP", "EDC", "LN", "LOG10", "SRT"};
    std::string f = fns[Pick(Chance(85) ? 5 : 10)];
    if (f[1] == 'x' || f[1] == 'd' || f[1] == 'X' || f[1] == 'D') return f + "(" + Small(depth - 1) + ")";
    return f + "(" + Expr(depth - 1) + ")";
  }
  // A small argument keeps exponentials finite.
  std::string Small(int depth) {
    if (Chance(50)) return Name();
    return Item(depth) + (Chance(50) ? "*0.5" : "/3");
  }
  std::string Exponent(int depth) {
    int k = Pick(100);
    if (k < 40) return Number();
    if (k < 50) return "-" + Number();
    if (k < 75) return Name();
    return "(" + Expr(depth - 1) + ")";
  }
  std::string Factor(int depth) {
    std::string f = Item(depth);
    if (Chance(nested ? 8 : 22)) {
      f += "^" + Exponent(depth);
      if (Chance(10)) f += "^" + Exponent(depth);
    }
    return f;
  }
  std::string Term(int depth) {
    std::string t = Factor(depth);
    int n = nested ? Pick(2) : Pick(4);
    for (int i = 0; i < n && budget > 0; ++i) {
      if (Chance(70)) {
        t += "*";
        if (Chance(5)) t += "-";  // read as a negated factor
      } else {
        t += "/";
      }
      t += Factor(depth);
    }
    return t;
  }
  std::string Expr(int depth) {
    std::string e = Chance(15) ? "-" : Chance(5) ? "+" : "";
    e += Term(depth);
    int n = Pick(3);
    for (int i = 0; i < n && budget > 0; ++i) e += (Chance(55) ? "+" : "-") + Term(depth);
    return e;
  }
  std::string Formula() {
    static const std::vector<std::string> all = {"0", "1", "2", "3", "0.5", "1.5", "2.5", "10", "1e2", ".25", "4",
                                                 "0.1", "1E-1", "7", "1", "2", "1", "0", "2.5E-3", "1e+2", "12"};
    numbers.clear();
    int n = 2 + Pick(4);
    for (int i = 0; i < n; ++i) numbers.push_back(all[static_cast<size_t>(Pick(static_cast<int>(all.size())))]);
    budget = Chance(10) ? 25 + Pick(25) : 4 + Pick(14);
    nested = Chance(30);
    std::string f = Expr(2 + Pick(nested ? 3 : 2));
    if (Chance(10)) f.insert(static_cast<size_t>(Pick(static_cast<int>(f.size()))), " ");
    return f;
  }

  Values RandomValues(bool signedValues) {
    Values v;
    std::uniform_real_distribution<double> mag(0.5, 2.5);
    auto one = [&] {
      Real x = static_cast<Real>(mag(rng));
      return (signedValues && Chance(50)) ? -x : x;
    };
    for (Real& x : v.A) x = one();
    for (Real& x : v.D) x = one();
    for (Real& x : v.F) x = one();
    for (Real& x : v.P) x = one();
    return v;
  }
};

// ---- text shape ---------------------------------------------------------------------------

std::string ShapeFault(const Text& t) {
  if (t.empty() || (t[0] != u'+' && t[0] != u'-')) return "does not begin with a sign";
  long depth = 0;
  for (char16_t c : t) {
    if (c == u'(') ++depth;
    if (c == u')' && --depth < 0) return "unmatched )";
  }
  return depth == 0 ? "" : "unclosed (";
}

// A function value that holds V and stands as the base of a power: the power rule takes
// the argument for the base, and the compiler refuses the text it writes.
bool HasFunctionPowerOf(const Text& t, const Text& V) {
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i + 2] != u'(' || !(t[i] == u'E' || t[i] == u'L' || t[i] == u'S')) continue;
    long close = MatchParen(t, static_cast<long>(i + 3));
    if (close < Len(t) && t[static_cast<size_t>(close)] == u'^' &&
        Mid(t, static_cast<long>(i + 4), close - 1).find(V) != Text::npos)
      return true;
  }
  return false;
}

// The text the power rule writes for a function value: the function's letter cut off
// from its name and argument.
bool HasTornFunctionName(const Text& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if ((t[i] == u'L' || t[i] == u'E' || t[i] == u'S') && !(t[i + 1] >= u'a' && t[i + 1] <= u'z')) return true;
  return false;
}

struct Stats {
  long formulas = 0, prepareErrors = 0, divisionByZero = 0, poolFull = 0, points = 0, derivativeErrors = 0, refusedKnown = 0,
       derivativesChecked = 0, secondChecked = 0;
  long failures = 0;
  bool preparedZero = false;  // the user formula holds a constant 0
  bool guarded = false;       // its value needs a guard of the evaluator
  std::vector<std::string> reports;
};

void Report(Stats& s, const std::string& what) {
  ++s.failures;
  if (s.reports.size() < 40) s.reports.push_back(what);
}

long EnvLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::strtol(v, nullptr, 10) : fallback;
}

// Checks one formula; returns normally also when the pool fills up.
void CheckFormula(Generator& gen, const std::string& user, Stats& s) {
  ResetConstantPool();
  Text prepared = ToText(user);
  int16_t errors = 0;
  PrepareFormula(prepared, errors);
  if (errors != 0) {
    ++s.prepareErrors;
    return;
  }
  if (PoolCount == 1 && user.find('C') != std::string::npos) return;  // C1 names an entry not yet used
  s.preparedZero = false;
  for (long k = 1; k < PoolCount; ++k)
    if (ConstantPool[k] == 0.0L) s.preparedZero = true;
  const bool signedValues = gen.Chance(30);
  std::vector<Values> points;
  const int pointCount = std::getenv("QUELLAR_PROPERTY_FORMULA") ? 50 : 3;
  for (int k = 0; k < pointCount; ++k) points.push_back(gen.RandomValues(signedValues));
  // A formula that divides by 0 (or takes the logarithm of 0) where the evaluator's guards
  // step in may fault when a constant 0 becomes a divisor.
  Evaluation first = Evaluate(prepared, points[0], true);
  s.guarded = first.refused.empty() && !first.usable;

  Text simplified = prepared;
  Simplify(simplified);
  std::string ctx = "user «" + user + "» prepared «" + ToUtf8(prepared) + "» simplified «" + ToUtf8(simplified) + "»";
  if (std::string f = ShapeFault(simplified); !f.empty()) Report(s, "simplified text " + f + ": " + ctx);

  if (!first.refused.empty()) {
    Report(s, "prepared text refused (" + first.refused + "): " + ctx);
    return;
  }
  for (const Values& vals : points) {
    Evaluation a = Evaluate(prepared, vals, true);
    Evaluation b = Evaluate(simplified, vals);
    if (!b.refused.empty() && a.refused.empty()) {
      Report(s, "simplified text refused (" + b.refused + "): " + ctx);
      return;
    }
    if (!a.usable || !b.usable) continue;
    ++s.points;
    if (!Agree(a, b)) {
      std::ostringstream o;
      o.precision(17);
      o << "value changed: " << static_cast<double>(a.v) << " -> " << static_cast<double>(b.v) << ": " << ctx;
      Report(s, o.str());
      return;
    }
  }
  if (!Evaluate(simplified, points[0]).refused.empty()) return;  // a form the compiler refuses anyway

  for (int v = 1; v <= 3; ++v) {
    const Text V = {u'F', static_cast<char16_t>(96 + v)};
    int16_t derr = 0;
    Text d = Differentiate(simplified, V, derr);
    if (derr != 0) {
      ++s.derivativeErrors;
      continue;
    }
    Simplify(d);
    Text fd = MultiplyTerms(d, V);
    Simplify(fd);
    std::string dctx = "d/d" + ToUtf8(V) + " «" + ToUtf8(d) + "» of " + ctx;
    if (std::string f = ShapeFault(d); !f.empty()) Report(s, "derivative " + f + ": " + dctx);
    if (std::string f = ShapeFault(fd); !f.empty()) Report(s, "product " + f + ": " + dctx);
    bool knownRefusal = HasFunctionPowerOf(simplified, V);
    for (const Values& vals : points) {
      Evaluation dv = Evaluate(d, vals);
      if (!dv.refused.empty()) {
        if (knownRefusal && HasTornFunctionName(d)) ++s.refusedKnown;
        else Report(s, "derivative refused (" + dv.refused + "): " + dctx);
        break;
      }
      Difference ref = CentralDifference(simplified, vals, V);
      if (!dv.usable || !ref.usable) continue;
      ++s.derivativesChecked;
      if (std::fabs(dv.v - ref.d) > ref.tol + 1e3L * kUnit * dv.e) {
        std::ostringstream o;
        o.precision(17);
        o << "derivative wrong: " << static_cast<double>(dv.v) << " vs " << static_cast<double>(ref.d) << ": "
          << dctx;
        Report(s, o.str());
        break;
      }
      // The product with the variable, then its derivatives by every variable.
      Evaluation fv = Evaluate(fd, vals);
      if (!fv.refused.empty()) {
        Report(s, "product refused (" + fv.refused + "): «" + ToUtf8(fd) + "» " + dctx);
        break;
      }
      Evaluation expect = dv;
      expect.v = dv.v * vals.F[v];
      expect.e = dv.e * std::fabs(vals.F[v]) + std::fabs(expect.v);
      if (fv.usable && !Agree(fv, expect)) {
        Report(s, "product wrong «" + ToUtf8(fd) + "»: " + dctx);
        break;
      }
      for (int w = 1; w <= 3; ++w) {
        const Text W = {u'F', static_cast<char16_t>(96 + w)};
        int16_t serr = 0;
        Text sd = Differentiate(fd, W, serr);
        if (serr != 0) continue;
        Simplify(sd);
        if (std::string f = ShapeFault(sd); !f.empty()) Report(s, "second derivative " + f + ": " + dctx);
        Evaluation sv = Evaluate(sd, vals);
        if (!sv.refused.empty()) {
          if (!HasFunctionPowerOf(fd, W) || !HasTornFunctionName(sd)) Report(s, "second derivative refused «" + ToUtf8(sd) + "»: " + dctx);
          break;
        }
        Difference sref = CentralDifference(fd, vals, W);
        if (!sv.usable || !sref.usable) continue;
        ++s.secondChecked;
        if (std::getenv("QUELLAR_PROPERTY_FORMULA"))
          std::printf("d2/d%s: %.20Lg vs %.20Lg tol %Lg\n", ToUtf8(W).c_str(), sv.v, sref.d, sref.tol);
        if (std::fabs(sv.v - sref.d) > sref.tol + 1e3L * kUnit * sv.e) {
          Report(s, "second derivative by " + ToUtf8(W) + " wrong «" + ToUtf8(sd) + "» of «" + ToUtf8(fd) + "»: " + dctx);
          break;
        }
      }
    }
  }
}

}  // namespace

TEST(SimplifyProperty, KeepsValuesAndDerivativesOfGeneratedFormulas) {
  const long samples = EnvLong("QUELLAR_PROPERTY_SAMPLES", 3000);
  Generator gen(static_cast<uint64_t>(EnvLong("QUELLAR_PROPERTY_SEED", 20261214)));
  Stats s;
  const char* one = std::getenv("QUELLAR_PROPERTY_FORMULA");  // check this formula alone
  for (long n = 0; n < (one ? 1 : samples); ++n) {
    std::string user = one ? std::string(one) : gen.Formula();
    ++s.formulas;
    try {
      CheckFormula(gen, user, s);
    } catch (const Abort& a) {
      if (PoolCount > 30) ++s.poolFull;  // the pool holds 29 values; such a model fails to load
      else if (a.code == kFloatingPoint && (s.preparedZero || s.guarded)) ++s.divisionByZero;  // 0 became a divisor
      else Report(s, "aborted (" + std::to_string(a.code) + " " + a.message + "): user «" + user + "»");
    }
  }
  for (const std::string& r : s.reports) ADD_FAILURE() << r;
  EXPECT_EQ(s.failures, 0);
  std::printf("formulas %ld, prepare errors %ld, division by constant 0 %ld, pool full %ld, points %ld, derivative errors %ld, "
              "known refusals %ld, derivatives checked %ld, second derivatives checked %ld, failures %ld\n",
              s.formulas, s.prepareErrors, s.divisionByZero, s.poolFull, s.points, s.derivativeErrors, s.refusedKnown,
              s.derivativesChecked, s.secondChecked, s.failures);
}
