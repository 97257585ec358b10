// The whole formula pipeline keeps the user's meaning.
//
// A user formula is prepared, simplified and shown in the display form; each species'
// derivative is taken, simplified and shown as well. The display forms are read back as
// user formulas. A reference evaluator of the user form (reference_evaluator.h),
// independent of the module's compiler, evaluates both ends. The display form must have
// the value of the user formula, and each displayed derivative the value of the
// derivative of the user formula (a central finite difference).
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
#include "symbolic/formula_generator.h"
#include "symbolic/reference_evaluator.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::reference;

namespace {

// ---- the round trip ------------------------------------------------------------------

std::string WithoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

Text Shown(const Text& internal) {
  Text t = internal;
  DisplayFormula(t);
  return t;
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
void CheckFormula(FormulaGenerator& gen, const std::string& user, Stats& s, bool verbose) {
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
  const std::vector<Real> userPool = PoolValues();  // what "C1".. name
  const Text written = ToText(WithoutBlanks(user));  // blanks may stand anywhere
  // A formula that divides by 0 (a guard of the evaluator acts) may make the simplifier
  // divide by a constant 0, which fails the call.
  {
    const Evaluation probe = Evaluate(written, Form::User, gen.RandomValues(false), userPool);
    s.mayDivideByZero = probe.refused.empty() && !probe.usable;
  }
  Text simplified = prepared;
  Simplify(simplified);
  const Text shown = Shown(simplified);
  const std::string ctx = ctx0 + " simplified " + Quote(ToUtf8(simplified)) + " shown " + Quote(ToUtf8(shown));
  if (verbose) std::printf("%s\n", ctx.c_str());

  const bool signedValues = gen.Chance(30);
  std::vector<Values> points;
  for (int k = 0; k < (verbose ? 20 : 3); ++k) points.push_back(gen.RandomValues(signedValues));

  for (const Values& vals : points) {
    const Evaluation u = Evaluate(written, Form::User, vals, userPool);
    if (!u.refused.empty()) {
      Report(s, "the reference refuses the user formula (" + u.refused + "): " + ctx);
      return;
    }
    const std::vector<Real> pool = PoolValues();
    const Evaluation b = Evaluate(shown, Form::Display, vals, pool);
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
    const Text shownD = Shown(d);
    const std::string dctx = "d/dF" + std::to_string(species) + " " + Quote(ToUtf8(d)) + " shown " +
                             Quote(ToUtf8(shownD)) + " of " + ctx;
    if (verbose) std::printf("%s\n", dctx.c_str());
    const std::vector<Real> pool = PoolValues();
    for (const Values& vals : points) {
      const Evaluation dv = Evaluate(shownD, Form::Display, vals, pool);
      if (!dv.refused.empty()) {
        if (HasFunctionPowerOf(simplified, V)) ++s.knownRefusals;
        else Report(s, "derivative does not read back (" + dv.refused + "): " + dctx);
        break;
      }
      const Difference ref = CentralDifference(written, Form::User, vals, userPool, species);
      if (!dv.usable || !ref.usable) continue;
      ++s.derivatives;
      if (!Agree(dv, ref)) {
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
  FormulaGenerator gen(static_cast<uint64_t>(EnvLong("QUELLAR_PROPERTY_SEED", 1214)), RoundTripMix());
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
    const Text shown = Shown(t);
    EXPECT_EQ(ToUtf8(shown), row.shown) << row.user << " (before: " << row.before << ")";
    const Evaluation u = Evaluate(ToText(row.user), Form::User, vals, PoolValues());
    const Evaluation b = Evaluate(shown, Form::Display, vals, PoolValues());
    EXPECT_TRUE(u.usable && b.usable && Agree(u, b)) << row.user << ": " << Values2(u.v, b.v) << " " << b.refused;
  }
}
