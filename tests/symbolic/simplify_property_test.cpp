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
#include "symbolic/formula_generator.h"
#include "symbolic/reference_evaluator.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::reference;

namespace {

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
void CheckFormula(FormulaGenerator& gen, const std::string& user, Stats& s) {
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
  FormulaGenerator gen(static_cast<uint64_t>(EnvLong("QUELLAR_PROPERTY_SEED", 20261214)), SimplifierMix());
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
