// The host program as a user runs it: a process started on real files, its exit status,
// its messages and the files it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"

namespace {

using cli_run::CliTest;
using cli_run::kExamples;
using cli_run::Outcome;
using cli_run::ReadFile;
using cli_run::Replace;
using cli_run::kSmallData;
using cli_run::kSmallModel;
namespace fs = std::filesystem;

std::string Repeat(const std::string& block, int count, const std::string& tag = "#") {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    std::string b = block;
    for (size_t at; (at = b.find(tag)) != std::string::npos;) b.replace(at, tag.size(), std::to_string(i));
    out += b;
  }
  return out;
}

TEST_F(CliTest, CommandLineErrorsExitWithStatus2) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"fit"}, {"fit", "m.toml", "--max-iterations", "many"}, {"check", "m.toml", "--bogus"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_FALSE(o.err.empty());
  }
}

// Every bad input: one line naming the file, line or key, exit status 1, no output directory.
TEST_F(CliTest, BadInputsGiveOneLineAndLeaveNoOutput) {
  struct Case {
    std::string name, model, data, message;
    std::vector<std::string> options = {};  // of the command line, after the model file
  };
  const std::string species_block = "[[species]]\nlabel = \"s#\"\ntotal = \"D#\"\n";
  const std::string parameter_block = "[[parameter]]\nlabel = \"p#\"\nvalue = 1\n";
  std::string many_points = "H,G,delta\n";
  for (int i = 0; i < 601; ++i) many_points += "0.001,0.001,7.5\n";
  const std::vector<Case> cases = {
      {"bad toml", Replace(kSmallModel, "value = 100", "value = = 100"), kSmallData, "model.toml:13:"},
      {"unknown key", kSmallModel + "[settings]\ndampnig = 0.1\n", kSmallData, "unknown key 'dampnig' in [settings]"},
      {"unknown top key", "colour = 1\n" + kSmallModel, kSmallData, "model.toml:1: unknown key 'colour'"},
      {"text for a number", Replace(kSmallModel, "value = 100", "value = \"100\""), kSmallData,
       "parameter 1 ('K'): key 'value' must be a number"},
      {"missing total", Replace(kSmallModel, "total = \"D2\"\n", ""), kSmallData, "lacks the key 'total'"},
      {"empty formula", Replace(kSmallModel, "formula = \"A2*F1/D1 + A3*A1*F1*F2/D1\"", "formula = \" \""), kSmallData,
       "empty formula"},
      {"name beyond the model", Replace(kSmallModel, "A3*A1", "A4*A1"), kSmallData, "names A4, but the model file declares 3"},
      {"unbalanced parentheses", Replace(kSmallModel, "D2*Ln(F2)", "D2*Ln(F2"), kSmallData, "has unbalanced parentheses"},
      {"species beyond the model", Replace(kSmallModel, "A2*F1/D1", "A2*F3/D1"), kSmallData, "names F3"},
      // Formulas as the module reads them (issue 14): blanks do not separate, a function is
      // spelt in full, nothing is left over, C1.. are the module's own constants, and the
      // numbers of the list functions are the model's.
      {"blank inside a name", Replace(kSmallModel, "A3*A1", "A3*A1 0"), kSmallData,
       "«A2*F1/D1 + A3*A1 0*F1*F2/D1» at character 15: blanks do not separate: the module reads A10 here"},
      {"lower-case function", Replace(kSmallModel, "D1*Ln(F1)", "D1*ln(F1)"), kSmallData,
       "the model text «F1 + F2 + A1*F1*F2 - D1*ln(F1) - D2*Ln(F2)» at character 25: unknown function 'ln' (did you "
       "mean 'Ln'?)"},
      {"Log1p", Replace(kSmallModel, "A2*F1/D1", "A2*Log1p(F1)/D1"), kSmallData, "unknown function 'Log1p' (did you mean 'Log10'?)"},
      {"Logit", Replace(kSmallModel, "A2*F1/D1", "A2*Logit(F1)/D1"), kSmallData, "unknown function 'Logit' (did you mean 'Log10'?)"},
      {"Log_2", Replace(kSmallModel, "A2*F1/D1", "A2*Log_2(F1)/D1"), kSmallData, "unknown function 'Log_2' (did you mean 'Log10'?)"},
      {"Exq", Replace(kSmallModel, "A2*F1/D1", "A2*Exq(F1)/D1"), kSmallData, "unknown function 'Exq' (did you mean 'Exp'?)"},
      {"Sqrt", Replace(kSmallModel, "A2*F1/D1", "A2*Sqrt(F1)/D1"), kSmallData, "unknown function 'Sqrt' (did you mean 'Srt'?)"},
      {"trailing operator", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1*\""), kSmallData,
       "at character 27: the formula ends where a number, a name or '(' should follow"},
      {"trailing letter", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1x\""), kSmallData,
       "at character 24: unknown name 'D1x' (did you mean 'D1'?)"},
      {"trailing parenthesis", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1)\""), kSmallData,
       "has unbalanced parentheses"},
      {"trailing euro sign", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1\u20ac\""), kSmallData,
       "at character 26: '\u20ac' left over after a complete formula"},
      {"tab", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1\\t+ A1\""), kSmallData,
       "at character 26: '\\x09' left over after a complete formula"},
      {"internal constant", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1 + C3\""), kSmallData,
       "at character 29: C3 would read one of the module's internal constants; write the number itself"},
      {"label for a name", Replace(kSmallModel, "A3*A1", "A3*K"), kSmallData,
       "at character 15: 'K' is the label of parameter 1: formulas name it A1"},
      {"total of a species the model lacks", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1 + Tt(5)\""), kSmallData,
       "at character 32: Tt(...) names species 5, but the model file declares 2 species"},
      {"negative solve tolerance", kSmallModel + "[settings]\nsolve_tolerance = -1e-12\n", kSmallData,
       "'solve_tolerance' must be positive"},
      // Formulas far beyond the module's limits are refused before anything reads them
      // (issue 14: 56000 nested parentheses crashed check after 77 s at 4.4 GB).
      {"56000 nested parentheses",
       Replace(kSmallModel, "D2*Ln(F2)\"",
               "D2*Ln(F2) + " + std::string(56000, '(') + "F1" + std::string(56000, ')') + "\""),
       kSmallData, "a formula of 112047 characters; the module takes at most 4096"},
      {"plot formula nested too deep",
       kSmallModel + "[plot]\nx = \"" + std::string(100, '(') + "D1" + std::string(100, ')') + "\"\n", kSmallData,
       "parentheses nested 100 deep; at most 64"},
      {"non-positive start", Replace(kSmallModel, "value = 100", "value = 0"), kSmallData, "positive starting value",
       {"--engine", "module"}},
      {"tied and adjustable", Replace(kSmallModel, "value = 8\n", "value = 8\nequal_to = \"A2\"\nadjustable = true\n"), kSmallData,
       "cannot be adjustable"},
      {"maximum naming a parameter", Replace(kSmallModel, "value = 8\n", "value = 8\nmaximum = \"2*A2\"\n"), kSmallData,
       "the maximum of parameter 'd1' «2*A2» names A2"},
      {"13 species", "model = \"F1\"\n" + Repeat(species_block, 13) + "[[output]]\nformula = \"F1\"\n", kSmallData,
       "13 species declared; the module takes at most 12"},
      {"31 parameters", kSmallModel + Repeat(parameter_block, 28), kSmallData,
       "31 parameters declared; the module takes at most 30"},
      {"7 conditions", kSmallModel + Repeat("[[condition]]\nlabel = \"c#\"\n", 7), kSmallData,
       "7 conditions declared; the module takes at most 6"},
      {"13 outputs", kSmallModel + Repeat("[[output]]\nlabel = \"o#\"\nformula = \"F1\"\n", 12), kSmallData,
       "13 outputs declared; the module takes at most 12"},
      {"7 replicates", Replace(kSmallModel, "label = \"delta\"", "label = \"delta\"\nreplicates = 7"), kSmallData,
       "'replicates' is 7; the module takes 1 to 6"},
      {"601 points", kSmallModel, many_points, "601 data rows; the module takes at most 600 points"},
      {"missing data file", Replace(kSmallModel, "file = \"data.csv\"", "file = \"nowhere.csv\""), kSmallData,
       "nowhere.csv: cannot open the data file"},
      {"missing column", Replace(kSmallModel, "column = \"G\"", "column = \"guest\""), kSmallData, "no column 'guest'"},
      {"malformed number", kSmallModel, "H,G,delta\n0.001,0,7.0\n0.001,0.0x5,7.2\n0.001,0.001,7.4\n0.001,0.002,7.6\n",
       "data.csv:3: column 'G': malformed number '0.0x5'"},
      {"field count", kSmallModel, "H,G,delta\n0.001,0,7.0,9\n0.001,0.001,7.4\n", "data.csv:2: 4 fields, but the header has 3"},
      {"unclosed quote", kSmallModel, "H,G,delta\n0.001,\"0,7.0\n", "data.csv:2: quoted field is never closed"},
      {"selection code", kSmallModel, "use,H,G,delta\nY,0.001,0,7.0\nM,0.001,0.001,7.4\n",
       "data.csv:3: column 'use': selection code 'M' out of range"},
      {"datum of a missing species", kSmallModel, "use,H,G,delta\nY,0.001,0,7.0\n3,0.001,0.001,7.4\n",
       "selection code '3' marks a datum of species 3, but the model has 2 species"},
      {"datum point without observation", kSmallModel, "use,H,G,delta\nY,0.001,0,7.0\nB,0.001,,\n",
       "needs an observation of the first output"},
      {"plot column", kSmallModel + "[plot]\nx = \"volume\"\n", kSmallData, "[plot] x = 'volume': no such column"},
      // What the module's own engine does not take, and the trust region's bounds, scales and sigmas.
      {"minimum for the module", Replace(kSmallModel, "value = 7\n", "value = 7\nminimum = 0\n"), kSmallData,
       "parameter 2 ('d0'): 'minimum' is taken by the trust-region engine only", {"--engine", "module"}},
      {"sigma for the module", Replace(kSmallModel, "label = \"delta\"", "label = \"delta\"\nsigma = \"s\""), kSmallData,
       "weights from a 'sigma' column are taken by the trust-region engine only", {"--engine", "module"}},
      {"unknown scale", Replace(kSmallModel, "value = 100\n", "value = 100\nscale = \"ln\"\n"), kSmallData,
       "'scale' is 'ln'; give \"linear\" or \"log10\""},
      {"log10 of a negative value", Replace(kSmallModel, "value = 100\n", "value = -100\nscale = \"log10\"\n"), kSmallData,
       "a parameter on the log10 scale needs a positive value, got -100"},
      {"log10 with a minimum of 0", Replace(kSmallModel, "value = 100\n", "value = 100\nscale = \"log10\"\nminimum = 0\n"),
       kSmallData, "a parameter on the log10 scale needs a positive minimum, got 0"},
      {"minimum above maximum", Replace(kSmallModel, "value = 7\n", "value = 7\nminimum = 8\nmaximum = 6\n"), kSmallData,
       "parameter 2 ('d0'): the minimum 8 is not below the maximum 6"},
      {"start outside the bounds", Replace(kSmallModel, "value = 7\n", "value = 7\nminimum = 7.5\n"), kSmallData,
       "parameter 2 ('d0'): the starting value 7 lies outside the bounds [7.5, inf]"},
      {"minimum naming a parameter", Replace(kSmallModel, "value = 8\n", "value = 8\nminimum = \"A2\"\n"), kSmallData,
       "the minimum of parameter 'd1' «A2» names A2: a parameter's minimum must be a constant"},
      {"sigma and a weight exponent",
       Replace(kSmallModel, "label = \"delta\"", "label = \"delta\"\nsigma = \"s\"") + "[settings]\nweight_exponent = 1\n",
       kSmallData, "weight_exponent = 1 and a 'sigma' column both weigh the observations"},
      {"missing sigma column", Replace(kSmallModel, "label = \"delta\"", "label = \"delta\"\nsigma = \"s\""), kSmallData,
       "no column 's' for the standard deviations (sigma) of output 'delta'"},
      {"sigma of zero", Replace(kSmallModel, "label = \"delta\"", "label = \"delta\"\nsigma = \"s\""),
       "H,G,delta,s\n0.001,0,7.0,0.01\n0.001,0.0005,7.2,0\n0.001,0.001,7.4,0.01\n0.001,0.002,7.6,0.01\n",
       "data.csv:3: column 's': the standard deviation of output 'delta' must be a positive number, got '0'"},
      {"empty sigma", Replace(kSmallModel, "label = \"delta\"", "label = \"delta\"\nsigma = \"s\""),
       "H,G,delta,s\n0.001,0,7.0,0.01\n0.001,0.0005,7.2,\n0.001,0.001,7.4,0.01\n0.001,0.002,7.6,0.01\n",
       "data.csv:3: column 's': the standard deviation of output 'delta' must be a positive number, got ''"},
      {"as many observations as parameters", kSmallModel, "H,G,delta\n0.001,0,7.0\n0.001,0.0005,7.2\n0.001,0.001,7.4\n",
       "3 observations at fitted points for 3 adjustable parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path model = Write("model.toml", c.model);
    Write("data.csv", c.data);
    fs::path out = dir_ / "results";
    std::vector<std::string> arguments = {"fit", model.string(), "--out", out.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Outcome o = Run(arguments);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(out));
    fs::remove_all(out);
  }
}

TEST_F(CliTest, MissingModelFileIsNamed) {
  Outcome o = Run({"check", (dir_ / "absent.toml").string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("absent.toml: no such model file"), std::string::npos) << o.err;
}

}  // namespace

namespace {

// Splits one CSV line (quotes allowed) into fields.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
      else if (c == '"') quoted = false;
      else fields.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// A CSV file as rows of named fields.
std::vector<std::map<std::string, std::string>> ReadTable(const fs::path& p) {
  std::istringstream in(ReadFile(p));
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header = SplitCsv(line);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = SplitCsv(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < f.size(); ++i) row[header[i]] = f[i];
    rows.push_back(row);
  }
  return rows;
}

// The number after `key` in a JSON text.
double JsonValue(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return NAN;
  return std::stod(json.substr(at + key.size() + 4));
}

// Free host of a 1:1 complex with total host h0, total guest g0 and constant k.
double FreeHost(double h0, double g0, double k) {
  double b = 1 + k * (g0 - h0);
  return (-b + std::sqrt(b * b + 4 * k * h0)) / (2 * k);
}

}  // namespace

TEST_F(CliTest, CheckShowsWhatTheModuleMadeOfTheFormulas) {
  Outcome o = Run({"check", kExamples + "/nmr-1to1/model.toml"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("every formula was prepared"), std::string::npos) << o.out;
  // The module's derivatives: each species' line holds a non-empty display form naming its total.
  size_t at = o.out.find("derivative ");
  ASSERT_NE(at, std::string::npos) << o.out;
  std::string derivative = o.out.substr(at + 11, o.out.find('\n', at) - at - 11);
  EXPECT_NE(derivative.find("D1"), std::string::npos) << o.out;
  EXPECT_NE(derivative.find("A1"), std::string::npos) << o.out;
}

// A formula the module rejects is named with the module's Status, by check and by fit, and fit
// writes nothing; a call that fails in the module reports its failure text. (The module cannot
// differentiate Log10 around a free variable.)
TEST_F(CliTest, ModuleErrorsAreNamed) {
  Write("data.csv", kSmallData);
  fs::path rejected = Write("rejected.toml", Replace(kSmallModel, "D2*Ln(F2)", "D2*Log10(F2)"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"check", rejected.string()}, {"fit", rejected.string(), "--out", (dir_ / "results").string()}}) {
    SCOPED_TRACE(args[0]);
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("the model text «F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Log10(F2)»"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Status"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "results"));
  }
  // e^100000 overflows the module's reals: a floating-point fault while computing the points.
  fs::path overflow = Write("overflow.toml", Replace(Replace(kSmallModel, "value = 100", "value = 100000"),
                                                     "A2*F1/D1 +", "Exp(A1)*F1/D1 +"));
  Outcome o = Run({"fit", overflow.string(), "--out", (dir_ / "results").string()});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("data.csv:2: the module's Calcul_initial failed (floating-point fault)"), std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "results"));
  // A blank (no host) divides the output by a datum of 0: the failure is traced to its line.
  fs::path blank = Write("blank.toml", Replace(kSmallModel, "data.csv", "blank.csv"));
  Write("blank.csv", kSmallData + "0,0,7.0\n");
  o = Run({"fit", blank.string()});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("blank.csv:7: output 'delta' computes to"), std::string::npos) << o.err;
}

// simulate computes the outputs of the true model: a 1:1 titration against its closed form;
// the noise is reproducible from its seed; --out writes the data file.
TEST_F(CliTest, SimulateComputesTheModelAndAddsSeededNoise) {
  const double k = 850, d0 = 7.25, d1 = 8.10;
  fs::path model = Write("model.toml", Replace(Replace(Replace(kSmallModel, "value = 100", "value = 850"), "value = 7\n",
                                                       "value = 7.25\n"),
                                               "value = 8\n", "value = 8.10\n"));
  std::string design = "H,G\n";
  for (double g : {0.0, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 1e-2}) design += "0.001," + std::to_string(g) + "\n";
  Write("data.csv", design);
  Outcome o = Run({"simulate", model.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  fs::path exact = Write("exact.csv", o.out);
  auto rows = ReadTable(exact);
  ASSERT_EQ(rows.size(), 7u);
  for (auto& row : rows) {
    double h0 = std::stod(row["H"]), g0 = std::stod(row["G"]);
    double h = FreeHost(h0, g0, k);
    double g = g0 / (1 + k * h);
    EXPECT_NEAR(std::stod(row["delta"]), d0 * h / h0 + d1 * k * h * g / h0, 1e-6) << row["G"];
  }
  Outcome a = Run({"simulate", model.string(), "--noise", "0.01", "--seed", "5"});
  Outcome b = Run({"simulate", model.string(), "--noise", "0.01", "--seed", "5"});
  Outcome c = Run({"simulate", model.string(), "--noise", "0.01", "--seed", "6"});
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, c.out);
  EXPECT_NE(a.out, o.out);
  Outcome w = Run({"simulate", model.string(), "--noise", "0.01", "--seed", "5", "--out", (dir_ / "sim").string()});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(ReadFile(dir_ / "sim" / "data.csv"), a.out);
}

// Every bundled example fits with either engine: converged, each adjustable constant within
// three asymptotic standard errors of the value the data were simulated from (for the 1:1
// titration also within three of the module's standard deviations, which run about half as
// large on unreplicated data), a tied constant with the trust region's standard error through its
// tie, and the four files written.
TEST_F(CliTest, EveryExampleFitsItsTrueConstants) {
  const std::map<std::string, std::map<std::string, double>> truth = {
      {"nmr-1to1", {{"K", 850}, {"delta_free", 7.25}, {"delta_complex", 8.10}}},
      {"uvvis-1to2",
       {{"K1", 2.0e4}, {"K2", 1.5e3}, {"eps350_H", 12000}, {"eps350_HG", 6000}, {"eps350_HG2", 2500},
        {"eps400_H", 3000}, {"eps400_HG", 14000}, {"eps400_HG2", 9000}, {"eps450_H", 1000}, {"eps450_HG", 4000},
        {"eps450_HG2", 16000}}},
      {"vant-hoff-tied",
       {{"K298", 1500}, {"H_R", 3000}, {"delta_a_free", 6.90}, {"delta_a_complex", 7.45}, {"delta_b_free", 3.60},
        {"delta_b_complex", 4.15}}},
      {"calibration-inverse", {{"K", 2.0e5}, {"eps_L", 3000}, {"eps_ML", 15000}}},
      {"nmr-4-titrations", {{"K", 2500}, {"delta_free", 7.100}, {"delta_complex", 7.950}}},
  };
  for (const std::string engine : {"module", "trust-region"})
    for (const auto& [example, constants] : truth) {
      SCOPED_TRACE(engine + " " + example);
      fs::path out = dir_ / engine / example;
      Outcome o = Run({"fit", kExamples + "/" + example + "/model.toml", "--engine", engine, "--out", out.string()});
      ASSERT_EQ(o.status, 0) << o.out << o.err;
      EXPECT_NE(o.out.find("converged after"), std::string::npos) << o.out;
      EXPECT_NE(o.out.find("engine: " + engine), std::string::npos) << o.out;
      for (const char* file : {"points.csv", "parameters.csv", "report.json", "fit.svg"})
        EXPECT_TRUE(fs::exists(out / file)) << file;
      auto parameters = ReadTable(out / "parameters.csv");
      ASSERT_EQ(parameters.size(), constants.size());
      for (auto& p : parameters) {
        double value = std::stod(p["value"]), expected = constants.at(p["name"]);
        const bool tied = p["status"].find("tied") != std::string::npos;
        if (engine == "module" && tied) {  // the module gives a tied constant no SD: it follows the others
          EXPECT_EQ(p["module_sd"], "") << p["name"];
          EXPECT_NEAR(value, expected, 0.01 * expected) << p["name"];
          continue;
        }
        ASSERT_NE(p["se"], "") << p["name"];
        double se = std::stod(p["se"]);
        EXPECT_GT(se, 0) << p["name"];
        EXPECT_LE(std::fabs(value - expected), 3 * se) << p["name"] << " = " << value << " +- " << se;
        if (engine == "trust-region") {
          EXPECT_EQ(p["module_sd"], "") << p["name"];
          continue;
        }
        double sd = std::stod(p["module_sd"]);
        EXPECT_GT(sd, 0) << p["name"];
        if (example == "nmr-1to1") {
          EXPECT_LE(std::fabs(value - expected), 3 * sd) << p["name"] << " = " << value << " +- " << sd;
        }
      }
      std::string svg = ReadFile(out / "fit.svg");
      EXPECT_EQ(svg.rfind("<svg", 0), 0u);
      EXPECT_NE(svg.find("</svg>"), std::string::npos);
      // A renderer reads it (when one is installed).
      if (std::system("command -v rsvg-convert > /dev/null 2>&1") == 0) {
        std::string render =
            "rsvg-convert '" + (out / "fit.svg").string() + "' -o '" + (out / "fit.png").string() + "'";
        EXPECT_EQ(std::system(render.c_str()), 0);
        EXPECT_GT(fs::file_size(out / "fit.png"), 10000u);
      }
      // The unknown samples of the calibration: the metal concentrations found by the module.
      if (example != "calibration-inverse") continue;
      auto points = ReadTable(out / "points.csv");
      std::vector<double> found;
      for (auto& p : points)
        if (p["use"] == "1") found.push_back(std::stod(p["metal"]));
      const std::vector<double> samples = {1.2e-5, 3.0e-5, 4.5e-5, 7.0e-5};
      ASSERT_EQ(found.size(), samples.size());
      for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(found[i], samples[i], 0.05 * samples[i]);
    }
}

// Replicates give a pure-error variance and the lack-of-fit test, and the asymptotic standard
// errors (from the module's SD and the variance factor recomputed from the point file) are those
// of weighted least squares: a straight line through duplicate observations, unweighted and
// weighted by 1/mean, checked against the sums worked out by hand.
TEST_F(CliTest, StraightLineStatisticsMatchTheTextbook) {
  const double x[] = {1, 2, 3, 4};
  const double y[4][2] = {{2.9, 3.3}, {5.2, 4.6}, {7.4, 6.9}, {8.6, 9.2}};
  std::string data = "x,y_1,y_2\n";
  for (int i = 0; i < 4; ++i)
    data += std::to_string(x[i]) + "," + std::to_string(y[i][0]) + "," + std::to_string(y[i][1]) + "\n";
  Write("line.csv", data);
  for (int exponent : {0, 1}) {
    SCOPED_TRACE(exponent);
    // One species of free value 1 everywhere: the module's parameter step needs a species.
    fs::path model = Write("line.toml", R"toml(title = "line"
model = "F1 - Ln(F1)"
[[species]]
label = "unit"
total = "1"
[[parameter]]
label = "slope"
value = 1
[[parameter]]
label = "intercept"
value = 0.5
[[condition]]
label = "x"
[[output]]
label = "y"
formula = "A1*P1 + A2"
replicates = 2
[data]
file = "line.csv"
[settings]
weight_exponent = )toml" + std::to_string(exponent) + "\n");
    Outcome o = Run({"fit", model.string(), "--json", "--quiet"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Weighted least squares over the eight observations.
    double w[4], s0 = 0, s1 = 0, s2 = 0, t0 = 0, t1 = 0;
    for (int i = 0; i < 4; ++i) {
      w[i] = exponent == 0 ? 1 : 2 / (y[i][0] + y[i][1]);
      for (int r = 0; r < 2; ++r)
        s0 += w[i], s1 += w[i] * x[i], s2 += w[i] * x[i] * x[i], t0 += w[i] * y[i][r], t1 += w[i] * x[i] * y[i][r];
    }
    double det = s0 * s2 - s1 * s1;
    double slope = (s0 * t1 - s1 * t0) / det, intercept = (s2 * t0 - s1 * t1) / det;
    double rss = 0, lof = 0, pure = 0;
    for (int i = 0; i < 4; ++i) {
      double m = (y[i][0] + y[i][1]) / 2, c = slope * x[i] + intercept;
      lof += w[i] * 2 * (c - m) * (c - m);
      for (int r = 0; r < 2; ++r) {
        pure += w[i] * (y[i][r] - m) * (y[i][r] - m);
        rss += w[i] * (y[i][r] - c) * (y[i][r] - c);
      }
    }
    size_t at = o.out.find("\"label\": \"intercept\"");
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_NEAR(JsonValue(o.out, "value"), slope, 1e-6 * slope);
    EXPECT_NEAR(JsonValue(o.out.substr(at), "value"), intercept, 1e-6 * std::fabs(intercept));
    EXPECT_NEAR(JsonValue(o.out, "se"), std::sqrt(rss / 6 * s0 / det), 1e-5 * std::sqrt(rss / 6 * s0 / det));
    EXPECT_NEAR(JsonValue(o.out.substr(at), "se"), std::sqrt(rss / 6 * s2 / det), 1e-5 * std::sqrt(rss / 6 * s2 / det));
    double f = (lof / 2) / (pure / 4);
    EXPECT_NEAR(JsonValue(o.out, "f"), f, 1e-6 * f);
    EXPECT_EQ(JsonValue(o.out, "df_lack_of_fit"), 2);
    EXPECT_EQ(JsonValue(o.out, "df_pure_error"), 4);
    // For 2 numerator degrees of freedom the tail of F is (1 + 2 f / d2)^(-d2 / 2).
    EXPECT_NEAR(JsonValue(o.out, "probability"), std::pow(1 + 2 * f / 4, -2.0), 1e-9);
  }
}

// The iteration limit reached before convergence, by either engine: exit status 3, the report
// says so, the files are written, and no standard deviations or errors are given.
TEST_F(CliTest, UnconvergedFitIsReportedWithItsFiles) {
  for (const std::string engine : {"module", "trust-region"}) {
    SCOPED_TRACE(engine);
    fs::path out = dir_ / engine;
    Outcome o = Run({"fit", kExamples + "/nmr-1to1/model.toml", "--engine", engine, "--max-iterations", "2", "--out",
                     out.string()});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.out.find("NOT converged after 2 iterations"), std::string::npos) << o.out;
    auto parameters = ReadTable(out / "parameters.csv");
    ASSERT_EQ(parameters.size(), 3u);
    for (auto& p : parameters) EXPECT_EQ(p["module_sd"] + p["se"], "") << p["name"];
    EXPECT_TRUE(fs::exists(out / "fit.svg"));
  }
}

// A point marked N is computed but enters no fit sum: an outlier so marked does not pull the
// fitted constant, and the report counts it out.
TEST_F(CliTest, ExcludedPointIsComputedButNotFitted) {
  std::istringstream in(ReadFile(kExamples + "/nmr-1to1/data.csv"));
  std::string line, data;
  for (int k = 0; std::getline(in, line); ++k)
    data += (k == 0 ? "use," : k == 8 ? "N," : "Y,") + (k == 8 ? line.substr(0, line.rfind(',')) + ",9.5" : line) + "\n";
  std::string model = ReadFile(kExamples + "/nmr-1to1/model.toml");
  fs::path model_path = Write("model.toml", model);
  Write("data.csv", data);
  fs::path out = dir_ / "results";
  Outcome o = Run({"fit", model_path.string(), "--json", "--quiet", "--out", out.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(JsonValue(o.out, "observations"), 21);
  double k = JsonValue(o.out, "value"), se = JsonValue(o.out, "se");
  EXPECT_LE(std::fabs(k - 850), 3 * se) << k << " +- " << se;
  auto points = ReadTable(out / "points.csv");
  ASSERT_EQ(points.size(), 22u);
  EXPECT_EQ(points[7]["use"], "N");
  EXPECT_EQ(points[7]["solved"], "yes");
  EXPECT_GT(std::stod(points[7]["delta_obs residual"]), 1.0);
}

// The same data written as a spreadsheet exports it (byte-order mark, CRLF line ends, quoted
// fields, an extra text column, blank lines) give the same fit.
TEST_F(CliTest, SpreadsheetExportReadsAsThePlainFile) {
  std::istringstream in(ReadFile(kExamples + "/nmr-1to1/data.csv"));
  std::string line, data = "\xEF\xBB\xBF";
  for (int k = 0; std::getline(in, line); ++k) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t comma = line.find(',');
    std::string first = "\"" + line.substr(0, comma) + "\"";
    data += first + line.substr(comma) + (k == 0 ? ",\"note, free text\"" : ",\"said \"\"ok\"\"\"") + "\r\n";
    if (k == 5) data += "\r\n";
  }
  fs::path model = Write("model.toml", ReadFile(kExamples + "/nmr-1to1/model.toml"));
  Write("data.csv", data);
  Outcome exported = Run({"fit", model.string(), "--quiet", "--out", (dir_ / "a").string()});
  Outcome plain = Run({"fit", kExamples + "/nmr-1to1/model.toml", "--quiet", "--out", (dir_ / "b").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(ReadFile(dir_ / "a" / "parameters.csv"), ReadFile(dir_ / "b" / "parameters.csv"));
}

// A parameter that the module's fit pushes above its maximum stops there, is no longer adjusted
// and is flagged; the others are fitted with it held.
TEST_F(CliTest, ParameterStoppedAtItsMaximumIsFlagged) {
  fs::path model = Write("model.toml", Replace(ReadFile(kExamples + "/nmr-1to1/model.toml"), "value = 300\n",
                                               "value = 300\nmaximum = 500\n"));
  Write("data.csv", ReadFile(kExamples + "/nmr-1to1/data.csv"));
  fs::path out = dir_ / "results";
  Outcome o = Run({"fit", model.string(), "--engine", "module", "--quiet", "--out", out.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  auto parameters = ReadTable(out / "parameters.csv");
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0]["status"], "at maximum");
  EXPECT_EQ(std::stod(parameters[0]["value"]), 500);
  EXPECT_EQ(parameters[0]["module_sd"], "");
  EXPECT_NE(parameters[1]["module_sd"], "");
  EXPECT_NE(parameters[2]["module_sd"], "");
}

// The plot's x column is read as the data columns are: blanks around a number and a leading
// '+' are accepted in a condition's column and in a column the model does not use, and the
// plot places the points at those values; a cell holding no number is refused before the fit.
TEST_F(CliTest, PlotColumnIsReadAsTheDataColumnsAre) {
  struct Case {
    std::string name, x;
    std::vector<std::string> temperature, volume;
    int status;
    std::string expected;  // in fit.svg when the fit runs, in the message when it is refused
  };
  const std::vector<std::string> plain_t{"288.15", "298.15", "308.15", "318.15", "328.15"};
  const std::vector<std::string> plain_v{"10", "20", "30", "40", "50"};
  const std::vector<Case> cases = {
      {"condition with signs and blanks", "T", {"+288.15", " 298.15", "308.15 ", "+318.15", " +328.15"}, plain_v, 0,
       "T  (P1, condition 'temperature')"},
      {"other column with signs and blanks", "volume", plain_t, {" +10", "20 ", "+30", "40", " 50"}, 0,
       "class=\"ticklabel\">50</text>"},
      {"other column holding a word", "volume", plain_t, {"10", "abc", "30", "40", "50"}, 1,
       "data.csv:3: column 'volume' (the plot's x) holds 'abc', not a number"},
      {"other column with an empty cell", "volume", plain_t, {"10", "20", "", "40", "50"}, 1,
       "data.csv:4: column 'volume' (the plot's x) holds '', not a number"},
  };
  // The 1:1 titration at K = 850, delta 7.25 free and 8.10 bound, to four decimals.
  const std::vector<std::string> rows = {"0.001,0,7.25", "0.001,0.0005,7.4218", "0.001,0.001,7.5512",
                                         "0.001,0.002,7.719", "0.001,0.004,7.8748"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = "H,G,delta,T,volume\n";
    for (size_t i = 0; i < rows.size(); ++i) data += rows[i] + "," + c.temperature[i] + "," + c.volume[i] + "\n";
    Write("data.csv", data);
    const std::string started = Replace(Replace(kSmallModel, "value = 100", "value = 800"), "value = 7\n", "value = 7.2\n");
    fs::path model = Write("model.toml", started + "[[condition]]\nlabel = \"temperature\"\ncolumn = \"T\"\n[plot]\nx = \"" +
                                             c.x + "\"\n");
    fs::path out = dir_ / "results";
    fs::remove_all(out);
    Outcome o = Run({"fit", model.string(), "--quiet", "--out", out.string()});
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status == 0) {
      EXPECT_NE(ReadFile(out / "fit.svg").find(c.expected), std::string::npos) << c.expected;
    } else {
      EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The point file's name reaches the module as a UTF-16 string: a temporary directory named in
// UTF-8 (here with a character beyond U+FFFF) works; one whose name is not UTF-8 is refused in
// one line naming TMPDIR, not blamed on a formula. Neither leaves anything behind.
TEST_F(CliTest, PointFileNameReachesTheModuleAsUtf16) {
  const fs::path unicode = dir_ / "tmp-\xC3\xA9-\xF0\x9F\x98\x80";
  const fs::path bytes = dir_ / "tmp-\xFF-x";
  fs::create_directory(unicode);
  fs::create_directory(bytes);
  const std::string model = kExamples + "/nmr-1to1/model.toml";
  Outcome o = Run({"fit", model, "--quiet"}, "TMPDIR='" + unicode.string() + "'");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("converged after"), std::string::npos) << o.out;
  o = Run({"fit", model, "--quiet"}, "TMPDIR='" + bytes.string() + "'");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("TMPDIR"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("model text"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_TRUE(fs::is_empty(unicode));
  EXPECT_TRUE(fs::is_empty(bytes));
}

// A fit that fails after Calcul_initial (a parameter that no formula uses makes the module's
// parameter step singular) still ends its trace with the module's Fin, and exits with status 1.
TEST_F(CliTest, FailedFitEndsItsTraceWithFin) {
  Write("data.csv", kSmallData);
  fs::path model = Write("model.toml", kSmallModel + "[[parameter]]\nlabel = \"unused\"\nvalue = 1\n");
  Outcome o = Run({"fit", model.string(), "--engine", "module", "--quiet", "--trace", (dir_ / "trace.txt").string()});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("iteration 1: the module's parameter step failed"), std::string::npos) << o.err;
  std::istringstream trace(ReadFile(dir_ / "trace.txt"));
  std::vector<std::string> calls;
  for (std::string line; std::getline(trace, line);)
    if (!line.empty() && line[0] != ' ') calls.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(calls, (std::vector<std::string>{"Calcul_initial", "Changement_parametres", "Fin"}));
}
