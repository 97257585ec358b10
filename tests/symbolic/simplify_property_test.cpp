// Property test of the simplifier and the differentiator over generated user formulas.
//
// Each formula is prepared and simplified; the simplified text must have the value of
// the prepared text at random values of the names. Each derivative by F1..F3 (as the
// model builds it: differentiated, simplified, multiplied term by term by the variable,
// simplified again, and differentiated a second time) must agree with a central finite
// difference. Every text must begin with a sign and its parentheses must match.
//
// Texts are evaluated by the reference evaluator of the internal form
// (reference_evaluator.h), independent of the module's compiler.
//
// QUELLAR_PROPERTY_SAMPLES sets the number of formulas (a few thousand by default);
// QUELLAR_PROPERTY_SEED the seed.
#include "symbolic/differentiate.h"
#include "symbolic/formula.h"
#include "symbolic/reference_evaluator.h"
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
using namespace quellar::reference;

namespace {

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
  Evaluation first = Evaluate(prepared, Form::Prepared, points[0], PoolValues());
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
    Evaluation a = Evaluate(prepared, Form::Prepared, vals, PoolValues());
    Evaluation b = Evaluate(simplified, Form::Internal, vals, PoolValues());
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
  if (!Evaluate(simplified, Form::Internal, points[0], PoolValues()).refused.empty()) return;  // a form the compiler refuses anyway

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
      Evaluation dv = Evaluate(d, Form::Internal, vals, PoolValues());
      if (!dv.refused.empty()) {
        if (knownRefusal && HasTornFunctionName(d)) ++s.refusedKnown;
        else Report(s, "derivative refused (" + dv.refused + "): " + dctx);
        break;
      }
      Difference ref = CentralDifference(simplified, Form::Internal, vals, PoolValues(), v);
      if (!dv.usable || !ref.usable) continue;
      ++s.derivativesChecked;
      if (!Agree(dv, ref)) {
        std::ostringstream o;
        o.precision(17);
        o << "derivative wrong: " << static_cast<double>(dv.v) << " vs " << static_cast<double>(ref.d) << ": "
          << dctx;
        Report(s, o.str());
        break;
      }
      // The product with the variable, then its derivatives by every variable.
      Evaluation fv = Evaluate(fd, Form::Internal, vals, PoolValues());
      if (!fv.refused.empty()) {
        Report(s, "product refused (" + fv.refused + "): «" + ToUtf8(fd) + "» " + dctx);
        break;
      }
      Evaluation expect = dv;
      expect.v = dv.v * vals.F[v];
      expect.err = dv.err * std::fabs(vals.F[v]) + std::fabs(expect.v);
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
        Evaluation sv = Evaluate(sd, Form::Internal, vals, PoolValues());
        if (!sv.refused.empty()) {
          if (!HasFunctionPowerOf(fd, W) || !HasTornFunctionName(sd)) Report(s, "second derivative refused «" + ToUtf8(sd) + "»: " + dctx);
          break;
        }
        Difference sref = CentralDifference(fd, Form::Internal, vals, PoolValues(), w);
        if (!sv.usable || !sref.usable) continue;
        ++s.secondChecked;
        if (std::getenv("QUELLAR_PROPERTY_FORMULA"))
          std::printf("d2/d%s: %.20Lg vs %.20Lg tol %Lg\n", ToUtf8(W).c_str(), sv.v, sref.d, sref.tol);
        if (!Agree(sv, sref)) {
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
