// The trust-region engine (quellar fit's default) as a user runs it: the least-squares minimum of
// every bundled example and benchmark set against scipy's, a correlated 1:2 titration from a far
// start, an acid-base titration past its equivalence point, signed parameters, bounds, the log10
// scale, sigma weights, and what the report says when the data do not determine the parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/json_read.h"

namespace {

using cli_run::CliTest;
using cli_run::kExamples;
using cli_run::Outcome;
using cli_run::ReadFile;
using cli_run::Replace;
using json_read::Value;
namespace fs = std::filesystem;

const std::string kSource = QUELLAR_SOURCE_DIR;

class EngineTest : public CliTest {
 protected:
  // report.json of `quellar fit MODEL --json --quiet [options]`, after checking its exit status.
  Value Fit(const std::string& model, std::vector<std::string> options = {}, int status = 0) {
    std::vector<std::string> arguments = {"fit", model, "--json", "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Outcome o = Run(arguments);
    EXPECT_EQ(o.status, status) << model << "\n" << o.err;
    if (o.out.empty()) return {};
    return json_read::Parse(o.out);
  }

  // The example's model and data copied into the test's directory, the model changed by `edit`.
  fs::path Example(const std::string& name, const std::string& from = "", const std::string& to = "") {
    std::string model = ReadFile(kExamples + "/" + name + "/model.toml");
    if (!from.empty()) model = Replace(model, from, to);
    Write("data.csv", ReadFile(kExamples + "/" + name + "/data.csv"));
    return Write("model.toml", model);
  }
};

double Relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// The parameter labelled `label` in a report.
const Value& Parameter(const Value& report, const std::string& label) {
  for (const Value& p : report["parameters"].items)
    if (p["label"].text == label) return p;
  ADD_FAILURE() << "no parameter " << label;
  static const Value none;
  return none;
}

// ---- The minimum -------------------------------------------------------------------------

// The fitted values agree with the independent least-squares fit of the same model (scipy's
// least_squares with the analytic Jacobian and tolerances of 1e-15, bench/scipy/reference.py)
// to 1e-6 relative, and the standard errors to 1e-3 (a tied parameter's through its tie).
TEST_F(EngineTest, FindsTheReferenceMinimum) {
  for (const char* file : {"examples.json", "bench_sets.json"}) {
    const Value references = json_read::Parse(ReadFile(kSource + "/bench/scipy/reference/" + file));
    for (const auto& [name, reference] : references["fits"].fields) {
      SCOPED_TRACE(name);
      const Value report = Fit(kSource + "/" + reference["model_file"].text);
      ASSERT_EQ(report["engine"].text, "trust-region");
      EXPECT_TRUE(report["statistics"]["converged"].boolean);
      const Value& parameters = report["parameters"];
      ASSERT_EQ(parameters.items.size(), reference["values"].items.size());
      for (size_t p = 0; p < parameters.items.size(); ++p) {
        const Value& got = parameters[p];
        SCOPED_TRACE(got["label"].text);
        EXPECT_LE(Relative(got["value"].number, reference["values"][p].number), 1e-6) << got["value"].number;
        if (reference["se"][p].IsNull()) {
          EXPECT_TRUE(got["se"].IsNull());
          continue;
        }
        ASSERT_FALSE(got["se"].IsNull());
        EXPECT_LE(Relative(got["se"].number, reference["se"][p].number), 1e-3) << got["se"].number;
      }
      // The statistics over the fitted observations: s2 = sum w r^2 / (n - p).
      const Value& statistics = report["statistics"];
      EXPECT_EQ(statistics["observations"].number, reference["observations"].number);
      EXPECT_EQ(statistics["degrees_of_freedom"].number, reference["freedom"].number);
      EXPECT_LE(Relative(statistics["weighted_sum_of_squares"].number, reference["residual_sum"].number), 1e-9);
    }
  }
}

// Two constants 0.98 correlated at the minimum, started at beta1 = beta2 = 1000 (a thousandth
// of beta2): the fit converges within the default iteration limit, fitted as the constants or as
// their logarithms, to the same minimum; the correlation is in the report.
TEST_F(EngineTest, CorrelatedConstantsConvergeFromAFarStart) {
  const std::string dir = kSource + "/tests/data/correlated-1to2/";
  const Value linear = Fit(dir + "model.toml");
  const Value logarithmic = Fit(dir + "model-log10.toml");
  for (const Value* report : {&linear, &logarithmic}) {
    ASSERT_TRUE((*report)["statistics"]["converged"].boolean);
    EXPECT_LE((*report)["statistics"]["iterations"].number, 100);
    const Value& correlation = (*report)["correlation"];
    ASSERT_EQ(correlation["parameters"][0].text, "beta1");
    ASSERT_EQ(correlation["parameters"][1].text, "beta2");
    EXPECT_NEAR(correlation["matrix"][0][1].number, 0.98, 0.005);
    EXPECT_NEAR(correlation["matrix"][1][0].number, correlation["matrix"][0][1].number, 1e-12);
    EXPECT_NEAR(correlation["matrix"][0][0].number, 1, 1e-12);
    // Within three standard errors of the constants the data were simulated from.
    for (auto [label, truth] : {std::pair{"beta1", 1500.0}, std::pair{"beta2", 2.0e6}}) {
      const Value& p = Parameter(*report, label);
      EXPECT_LE(std::fabs(p["value"].number - truth), 3 * p["se"].number) << label;
    }
  }
  for (const char* label : {"beta1", "beta2", "delta_H", "delta_HG", "delta_HG2"}) {
    SCOPED_TRACE(label);
    const Value& a = Parameter(linear, label);
    const Value& b = Parameter(logarithmic, label);
    EXPECT_LE(Relative(b["value"].number, a["value"].number), 1e-6);
    EXPECT_LE(Relative(b["se"].number, a["se"].number), 1e-3);
  }
  const Value& beta2 = Parameter(logarithmic, "beta2");
  EXPECT_EQ(beta2["scale"].text, "log10");
  EXPECT_NEAR(beta2["log10_value"].number, std::log10(beta2["value"].number), 1e-12);
  EXPECT_NEAR(beta2["log10_se"].number, beta2["se"].number / (beta2["value"].number * std::numbers::ln10), 1e-12);
}

// ---- Points whose totals are not positive ------------------------------------------------

// [H+] of the weak-acid titration from its proton balance h + TA K h / (1 + K h) - Kw / h = TH,
// which rises with h: bisection in log h, to the last bit.
double FreeProton(double K, double Kw, double TH, double TA) {
  double lo = std::log(1e-30), hi = std::log(10.0);
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi), h = std::exp(mid);
    (h + TA * K * h / (1 + K * h) - Kw / h - TH > 0 ? hi : lo) = mid;
  }
  return std::exp(0.5 * (lo + hi));
}

// Past the equivalence point the proton total is negative: every point is solved as what it is,
// the emf computed at each point is that of the free proton solved independently at the fitted
// constants (no point is given [H+] = 1e-200, which would read about -11427 mV), and the
// constants come back from the data. simulate computes the same with the trust region's
// solve, while the module's own solve takes the negative total as 0.
TEST_F(EngineTest, AcidBaseTitrationSolvesPastTheEquivalencePoint) {
  const std::string model = kExamples + "/acid-base/model.toml";
  const fs::path out = dir_ / "results";
  const Value report = Fit(model, {"--out", out.string()});
  ASSERT_TRUE(report["statistics"]["all_solved"].boolean);
  EXPECT_TRUE(report["statistics"]["unsolved_lines"].items.empty());
  const Value& K = Parameter(report, "K_HA");
  const Value& E0 = Parameter(report, "E0");
  EXPECT_LE(std::fabs(K["log10_value"].number - 4.756), 3 * K["log10_se"].number);
  EXPECT_LE(std::fabs(E0["value"].number - 405.3), 3 * E0["se"].number);

  int past_equivalence = 0;
  for (const Value& p : report["points"].items) {
    const double TH = p["data"][0].number, TA = p["data"][1].number;
    past_equivalence += TH < 0;
    const double h = FreeProton(K["value"].number, 1e-14, TH, TA);
    const double emf = E0["value"].number + 59.16 * std::log10(h);
    EXPECT_NEAR(p["outputs"][0]["computed"].number, emf, 1e-9) << "line " << p["line"].number;
    EXPECT_TRUE(p["solved"].boolean);
  }
  EXPECT_EQ(past_equivalence, 25);

  // The last point (5 mL of base) as simulate computes it with either engine.
  auto last_emf = [&](const std::string& engine) {
    Outcome o = Run({"simulate", model, "--engine", engine});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string last = o.out.substr(o.out.rfind('\n', o.out.size() - 2) + 1);
    return std::stod(last.substr(last.rfind(',') + 1));
  };
  EXPECT_NEAR(last_emf("trust-region"), 400 + 59.16 * std::log10(FreeProton(1e4, 1e-14, -0.025 / 3, 0.025 / 3)), 1e-4);
  EXPECT_LT(last_emf("module"), -11000);
}

// A fitted point the module cannot solve at the start (a negative guest total, which has no
// positive free value) is named and nothing is fitted; marked N, the fit runs without it and
// the report names it and says that not every point was solved.
TEST_F(EngineTest, UnsolvablePointsAreNamed) {
  const fs::path model = Example("nmr-1to1");
  // Data line 7 (the sixth point) gets a guest total of -0.0005.
  std::istringstream in(ReadFile(kExamples + "/nmr-1to1/data.csv"));
  std::string line, fitted, excluded;
  for (int k = 0; std::getline(in, line); ++k) {
    if (k == 6) line = line.substr(0, line.find(',')) + ",-0.0005" + line.substr(line.rfind(','));
    fitted += (k == 0 ? "use," : "Y,") + line + "\n";
    excluded += (k == 0 ? "use," : k == 6 ? "N," : "Y,") + line + "\n";
  }
  Write("data.csv", fitted);
  Outcome o = Run({"fit", model.string(), "--quiet"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("at the starting values the module cannot solve 1 fitted point (data line 7)"),
            std::string::npos)
      << o.err;
  Write("data.csv", excluded);
  o = Run({"fit", model.string(), "--quiet"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("all points solved      no"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Points whose solve failed (1): line 7 (N)"), std::string::npos) << o.out;
}

// ---- Parameters ---------------------------------------------------------------------------

// A chemical shift that falls on binding: the change is fitted from a start of 0 to its
// negative value, and agrees with the same model written with the shift of the complex (a
// positive parameter, as the module's engine needs it).
TEST_F(EngineTest, SignedParametersCrossZero) {
  const fs::path model = Example("nmr-1to1", "formula = \"A2*F1/D1 + A3*A1*F1*F2/D1\"",
                                 "formula = \"A2 + A3*A1*F1*F2/D1\"");
  // delta_obs = delta_free + (shift change) x (fraction of host bound); true change -0.85 ppm
  // on this data set (the shifts below are mirrored: 7.25 - (delta - 7.25)).
  std::istringstream in(ReadFile(kExamples + "/nmr-1to1/data.csv"));
  std::string line, data;
  for (int k = 0; std::getline(in, line); ++k) {
    if (k > 0) {
      const double delta = std::stod(line.substr(line.rfind(',') + 1));
      line = line.substr(0, line.rfind(',') + 1) + std::to_string(14.5 - delta);
    }
    data += line + "\n";
  }
  Write("data.csv", data);
  Write("model.toml", Replace(Replace(ReadFile(model), "label = \"delta_complex\"\nvalue = 8.5",
                                      "label = \"shift_change\"\nvalue = 0"),
                              "value = 7.0", "value = 7.25"));
  const Value signed_fit = Fit((dir_ / "model.toml").string());
  // The mirror image of the example's fit: K the same, the change -(8.10 - 7.25) and so on.
  const Value reference = Fit(kExamples + "/nmr-1to1/model.toml");
  const double free_shift = Parameter(reference, "delta_free")["value"].number;
  const double complex_shift = Parameter(reference, "delta_complex")["value"].number;
  EXPECT_LE(Relative(Parameter(signed_fit, "K")["value"].number, Parameter(reference, "K")["value"].number), 1e-6);
  EXPECT_NEAR(Parameter(signed_fit, "delta_free")["value"].number, 14.5 - free_shift, 1e-6);
  const Value& change = Parameter(signed_fit, "shift_change");
  EXPECT_NEAR(change["value"].number, -(complex_shift - free_shift), 1e-6);
  EXPECT_LT(change["value"].number, -0.8);
  EXPECT_FALSE(change["se"].IsNull());
}

// A bound that the minimum lies beyond holds the parameter on it, flagged, and the others are
// fitted with it there; a bound that the minimum lies within changes nothing.
TEST_F(EngineTest, BoundsHoldTheFit) {
  struct Case {
    std::string name, from, to, label;
    double at;  // where the bounded parameter ends; 0: the minimum of the unbounded fit
    std::string flag;
  };
  const std::vector<Case> cases = {
      {"maximum below the minimum", "value = 300\n", "value = 300\nmaximum = 500\n", "K", 500, "at_maximum"},
      {"minimum above the minimum", "value = 8.5\n", "value = 8.5\nminimum = 8.2\n", "delta_complex", 8.2,
       "at_minimum"},
      {"bounds around the minimum", "value = 300\n", "value = 300\nminimum = 1\nmaximum = 1e5\n", "K", 0, ""},
  };
  const Value free_fit = Fit(kExamples + "/nmr-1to1/model.toml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value report = Fit(Example("nmr-1to1", c.from, c.to).string());
    const Value& p = Parameter(report, c.label);
    if (c.at == 0) {
      EXPECT_LE(Relative(p["value"].number, Parameter(free_fit, c.label)["value"].number), 1e-7);
      EXPECT_FALSE(p["at_minimum"].boolean || p["at_maximum"].boolean);
      continue;
    }
    EXPECT_NEAR(p["value"].number, c.at, 1e-12 * c.at);
    EXPECT_TRUE(p[c.flag].boolean);
    // The other two are fitted: the residual sum is above the unbounded minimum's.
    EXPECT_GT(report["statistics"]["weighted_sum_of_squares"].number,
              free_fit["statistics"]["weighted_sum_of_squares"].number);
  }
}

// A constant fitted on the log10 scale reaches the minimum of the linear fit, with the same
// standard error; the report gives log K with its own. The module's engine fits the value
// itself and reports its logarithm.
TEST_F(EngineTest, LogScaleReachesTheSameMinimum) {
  const Value linear = Fit(kExamples + "/nmr-1to1/model.toml");
  const fs::path model = Example("nmr-1to1", "value = 300\n", "value = 300\nscale = \"log10\"\n");
  const Value logarithmic = Fit(model.string());
  for (const char* label : {"K", "delta_free", "delta_complex"}) {
    EXPECT_LE(Relative(Parameter(logarithmic, label)["value"].number, Parameter(linear, label)["value"].number),
              1e-8)
        << label;
    EXPECT_LE(Relative(Parameter(logarithmic, label)["se"].number, Parameter(linear, label)["se"].number), 1e-6)
        << label;
  }
  const Value& K = Parameter(logarithmic, "K");
  EXPECT_NEAR(K["log10_se"].number, K["se"].number / (K["value"].number * std::numbers::ln10), 1e-15);
  Outcome text = Run({"fit", model.string(), "--quiet"});
  EXPECT_NE(text.out.find("log10 value"), std::string::npos) << text.out;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.6f", K["log10_value"].number);
  EXPECT_NE(text.out.find(shown), std::string::npos) << text.out;

  const Value module = Fit(model.string(), {"--engine", "module"});
  const Value& module_K = Parameter(module, "K");
  EXPECT_EQ(module_K["scale"].text, "log10");
  EXPECT_LE(Relative(module_K["value"].number,
                     Parameter(Fit(kExamples + "/nmr-1to1/model.toml", {"--engine", "module"}), "K")["value"].number),
            1e-15);
  EXPECT_NEAR(module_K["log10_value"].number, std::log10(module_K["value"].number), 1e-15);
  EXPECT_NEAR(module_K["log10_se"].number, module_K["se"].number / (module_K["value"].number * std::numbers::ln10),
              1e-15);
}

// ---- Weights --------------------------------------------------------------------------------

// The data of the 1:1 example with a sigma column `s` computed from each observation by `sigma`.
std::string WithSigma(double (*sigma)(double)) {
  std::istringstream in(ReadFile(kExamples + "/nmr-1to1/data.csv"));
  std::string line, data;
  for (int k = 0; std::getline(in, line); ++k)
    data += line + "," + (k == 0 ? "s" : std::to_string(sigma(std::stod(line.substr(line.rfind(',') + 1))))) + "\n";
  return data;
}

// Observations weighted by 1/sigma^2 from a sigma column: a sigma equal to each observation
// weighs as the weight exponent 2 does (the same minimum and standard errors); the same sigma
// everywhere leaves the minimum and the standard errors as unweighted and divides s2 by sigma^2.
TEST_F(EngineTest, SigmaColumnWeighsTheObservations) {
  const std::string sigma_model = ReadFile(Example("nmr-1to1", "label = \"delta_obs\"", "label = \"delta_obs\"\nsigma = \"s\""));
  const std::string exponent_model = ReadFile(Example("nmr-1to1", "weight_exponent = 0", "weight_exponent = 2"));
  struct Case {
    std::string name;
    double (*sigma)(double);
    std::string model;  // the fit the sigma column must reproduce
    double s2_ratio;    // its s2 over the weighted fit's
  };
  const std::vector<Case> cases = {
      {"sigma = observation", [](double y) { return y; }, exponent_model, 1},
      {"sigma = 0.002 everywhere", [](double) { return 0.002; }, ReadFile(kExamples + "/nmr-1to1/model.toml"),
       0.002 * 0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("data.csv", WithSigma(c.sigma));
    const Value weighted = Fit(Write("sigma.toml", sigma_model).string());
    const Value expected = Fit(Write("expected.toml", c.model).string());
    for (const char* label : {"K", "delta_free", "delta_complex"}) {
      EXPECT_LE(Relative(Parameter(weighted, label)["value"].number, Parameter(expected, label)["value"].number),
                1e-8)
          << label;
      EXPECT_LE(Relative(Parameter(weighted, label)["se"].number, Parameter(expected, label)["se"].number), 1e-6)
          << label;
    }
    EXPECT_LE(Relative(expected["statistics"]["s2"].number / weighted["statistics"]["s2"].number, c.s2_ratio), 1e-6);
  }
}

// ---- What the report says -----------------------------------------------------------------

// A parameter that no formula reads leaves the Jacobian rank deficient: the fit converges, the
// report says why it gives no standard errors, and gives none.
TEST_F(EngineTest, RankDeficientJacobianGivesNoStandardErrors) {
  const fs::path model = Example("nmr-1to1");
  Write("model.toml", ReadFile(model) + "\n[[parameter]]\nlabel = \"unused\"\nvalue = 1\n");
  const Value report = Fit(model.string());
  EXPECT_TRUE(report["statistics"]["converged"].boolean);
  EXPECT_NE(report["statistics"]["note"].text.find("rank deficient"), std::string::npos);
  for (const Value& p : report["parameters"].items) EXPECT_TRUE(p["se"].IsNull()) << p["label"].text;
  EXPECT_TRUE(report["correlation"].IsNull());
}

// check reads the model file for the engine given: the trust region takes bounds, the log10
// scale and sigma columns and shows them; the module's engine refuses a minimum and a sigma.
TEST_F(EngineTest, CheckReadsTheModelFileForEitherEngine) {
  const fs::path model = Example("nmr-1to1", "value = 300\n", "value = 300\nscale = \"log10\"\nminimum = 10\n");
  Outcome o = Run({"check", model.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("adjustable  on the log10 scale  minimum 10"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("suits the trust-region engine"), std::string::npos) << o.out;
  o = Run({"check", model.string(), "--engine", "module"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("'minimum' is taken by the trust-region engine only"), std::string::npos) << o.err;
}

}  // namespace
