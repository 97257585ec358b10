// What a chemist reads after a fit, through the program on real files: the 95% confidence
// intervals on Student's t, the log10 column, the module's SD after the conventional SE, the
// correlation matrix against scipy's, Monte Carlo intervals from synthetic data sets, and the
// speciation with named complexes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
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
using json_read::Value;
namespace fs = std::filesystem;

const std::string kSource = QUELLAR_SOURCE_DIR;

std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

// A CSV file as rows of named cells.
std::vector<std::map<std::string, std::string>> ReadCsv(const fs::path& p) {
  std::istringstream in(ReadFile(p));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = SplitCsvLine(line);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = SplitCsvLine(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < f.size(); ++i) row[header[i]] = f[i];
    rows.push_back(row);
  }
  return rows;
}

const Value& Parameter(const Value& report, const std::string& label) {
  for (const Value& p : report["parameters"].items)
    if (p["label"].text == label) return p;
  ADD_FAILURE() << "no parameter " << label;
  static const Value none;
  return none;
}

std::string Fixed6(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

class ReportTest : public CliTest {
 protected:
  // report.json of a fit with the files in dir_/out, after checking the exit status.
  Value Fit(const std::string& model, std::vector<std::string> options = {}, int status = 0) {
    std::vector<std::string> arguments = {"fit", model, "--json", "--quiet", "--out", (dir_ / "out").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Outcome o = Run(arguments);
    EXPECT_EQ(o.status, status) << model << "\n" << o.err;
    if (o.out.empty()) return {};
    return json_read::Parse(o.out);
  }

  // The example's files copied into the test's directory, `add` appended to the model file.
  fs::path Example(const std::string& name, const std::string& add = "") {
    Write("data.csv", ReadFile(kExamples + "/" + name + "/data.csv"));
    return Write("model.toml", ReadFile(kExamples + "/" + name + "/model.toml") + add);
  }
};

// A straight line through n points: n - 2 degrees of freedom, the interval value -/+ t SE with
// Student's t at 0.975 (tabulated values), the same in report.json and parameters.csv.
TEST_F(ReportTest, ConfidenceIntervalsUseStudentT) {
  const std::vector<std::pair<int, double>> cases = {{3, 12.706204736}, {4, 4.302652730}, {7, 2.570581836},
                                                     {12, 2.228138852}, {32, 2.042272456}, {122, 1.979930405}};
  for (auto [n, t] : cases) {
    SCOPED_TRACE(n);
    std::string data = "x,y\n";
    for (int i = 0; i < n; ++i)
      data += std::to_string(i) + "," + std::to_string(2 * i + 1 + 0.1 * std::sin(1.7 * i + 0.3)) + "\n";
    Write("line.csv", data);
    fs::path model = Write("line.toml", R"toml(model = "0"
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
[data]
file = "line.csv"
)toml");
    const Value report = Fit(model.string());
    EXPECT_NEAR(report["statistics"]["t_quantile"].number, t, 1e-8);
    EXPECT_EQ(report["statistics"]["degrees_of_freedom"].number, n - 2);
    const auto rows = ReadCsv(dir_ / "out" / "parameters.csv");
    for (const char* label : {"slope", "intercept"}) {
      const Value& p = Parameter(report, label);
      const double v = p["value"].number, se = p["se"].number;
      EXPECT_NEAR(p["ci95"][0].number, v - t * se, 1e-9 * (std::fabs(v) + t * se));
      EXPECT_NEAR(p["ci95"][1].number, v + t * se, 1e-9 * (std::fabs(v) + t * se));
      for (const auto& row : rows)
        if (row.at("name") == label) {
          EXPECT_EQ(std::stod(row.at("ci95_low")), p["ci95"][0].number);
          EXPECT_EQ(std::stod(row.at("ci95_high")), p["ci95"][1].number);
          EXPECT_EQ(row.at("module_sd"), "");  // the trust region does not compute the module's SD
        }
    }
  }
}

// The correlation matrix of every bundled example agrees with scipy's (least_squares at its
// minimum, with the numpy models' analytic Jacobian: bench/scipy/reference/examples.json) to
// 1e-6; correlation.csv holds the same matrix; the text report flags the pairs beyond 0.95.
TEST_F(ReportTest, CorrelationAgreesWithScipy) {
  const Value reference = json_read::Parse(ReadFile(kSource + "/bench/scipy/reference/examples.json"));
  for (const auto& [name, ref] : reference["fits"].fields) {
    SCOPED_TRACE(name);
    fs::remove_all(dir_ / "out");
    const Value report = Fit(kSource + "/" + ref["model_file"].text);
    const Value& c = report["correlation"];
    ASSERT_FALSE(c.IsNull());
    std::vector<std::string> adjustable;
    for (size_t i = 0; i < ref["parameters"].items.size(); ++i)
      if (ref["adjustable"][i].boolean) adjustable.push_back(ref["parameters"][i].text);
    ASSERT_EQ(c["parameters"].items.size(), adjustable.size());
    const size_t n = adjustable.size();
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(c["parameters"][i].text, adjustable[i]);
      for (size_t j = 0; j < n; ++j)
        worst = std::max(worst, std::fabs(c["matrix"][i][j].number - ref["correlation"][i][j].number));
    }
    EXPECT_LE(worst, 1e-6);
    std::printf("[ correlation ] %-20s %zu parameters, largest difference from scipy %.2e\n", name.c_str(), n, worst);
    const auto rows = ReadCsv(dir_ / "out" / "correlation.csv");
    ASSERT_EQ(rows.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(rows[i].at("name"), adjustable[i]);
      for (size_t j = 0; j < n; ++j) EXPECT_EQ(std::stod(rows[i].at(adjustable[j])), c["matrix"][i][j].number);
    }
  }
}

// The text report's table of correlations marks |r| > 0.95 and names the pair: a straight line
// measured far from x = 0, whose slope and intercept are almost wholly correlated; a line
// measured around 0 has no such pair.
TEST_F(ReportTest, StrongCorrelationIsFlagged) {
  for (double from : {100.0, -2.0}) {
    SCOPED_TRACE(from);
    std::string data = "x,y\n";
    for (int i = 0; i < 5; ++i)
      data += std::to_string(from + i) + "," + std::to_string(2 * (from + i) + 1 + 0.1 * std::sin(1.7 * i)) + "\n";
    Write("line.csv", data);
    const fs::path model = Write("line.toml", R"toml(model = "0"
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
[data]
file = "line.csv"
)toml");
    Outcome o = Run({"fit", model.string(), "--quiet"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Correlation matrix (* marks |r| > 0.95"), std::string::npos) << o.out;
    const double r = Fit(model.string())["correlation"]["matrix"][1][0].number;
    const bool strong = std::fabs(r) > 0.95;
    EXPECT_EQ(strong, from > 0) << r;
    EXPECT_EQ(o.out.find("Strongly correlated: slope and intercept (") != std::string::npos, strong) << o.out;
    fs::remove_all(dir_ / "out");
  }
}

// The log10 column: the text report shows it for a parameter marked constant or on the log10
// scale, parameters.csv and report.json for every positive value; with the module's engine the
// conventional SE comes before the module's SD, which is labelled as the module's.
TEST_F(ReportTest, LogColumnAndTheModulesSd) {
  std::string model = ReadFile(kExamples + "/nmr-1to1/model.toml");
  model.replace(model.find("value = 300"), 11, "value = 300\nconstant = true");
  Write("data.csv", ReadFile(kExamples + "/nmr-1to1/data.csv"));
  const fs::path file = Write("model.toml", model);
  Outcome o = Run({"fit", file.string(), "--quiet"});
  ASSERT_EQ(o.status, 0) << o.err;
  const Value report = Fit(file.string());
  const Value& k = Parameter(report, "K");
  EXPECT_TRUE(k["constant"].boolean);
  EXPECT_NEAR(k["log10_value"].number, std::log10(k["value"].number), 1e-12);
  EXPECT_NEAR(k["log10_se"].number, k["se"].number / (k["value"].number * std::log(10.0)), 1e-12);
  EXPECT_NE(o.out.find("log10 value"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(Fixed6(k["log10_value"].number)), std::string::npos) << o.out;
  const Value& free = Parameter(report, "delta_free");
  EXPECT_FALSE(free["constant"].boolean);
  EXPECT_NEAR(free["log10_value"].number, std::log10(free["value"].number), 1e-12);
  EXPECT_EQ(o.out.find(Fixed6(free["log10_value"].number)), std::string::npos) << o.out;

  Outcome m = Run({"fit", file.string(), "--quiet", "--engine", "module"});
  ASSERT_EQ(m.status, 0) << m.err;
  const size_t header = m.out.find("  name ");
  ASSERT_NE(header, std::string::npos) << m.out;
  const std::string line = m.out.substr(header, m.out.find('\n', header) - header);
  EXPECT_LT(line.find(" SE "), line.find("95% CI"));
  EXPECT_LT(line.find("95% CI"), line.find("SD (module)"));
  const Value module = Fit(file.string(), {"--engine", "module"});
  EXPECT_GT(Parameter(module, "K")["module_sd"].number, 0);
  EXPECT_TRUE(Parameter(report, "K")["module_sd"].IsNull());
}

// Monte Carlo on the 1:1 example (true constants in its model file: K = 850, shifts 7.250 and
// 8.100): 200 draws of Gaussian noise of the residual SD, each refitted; every percentile interval
// holds the true value, the draws' SD is the asymptotic SE within 20%, the same seed gives the
// same draws on 1 and 4 threads, another seed others; the bootstrap's intervals hold it too.
TEST_F(ReportTest, MonteCarloIntervalsHoldTheTrueConstants) {
  const std::map<std::string, double> truth = {{"K", 850}, {"delta_free", 7.25}, {"delta_complex", 8.1}};
  const std::string model = kExamples + "/nmr-1to1/model.toml";
  const Value report = Fit(model, {"--monte-carlo", "200", "--seed", "7", "--threads", "1"});
  const Value& mc = report["monte_carlo"];
  ASSERT_FALSE(mc.IsNull());
  EXPECT_EQ(mc["draws"].number, 200);
  EXPECT_EQ(mc["usable"].number, 200);
  EXPECT_EQ(mc["method"].text, "gaussian");
  for (const Value& p : mc["parameters"].items) {
    const std::string label = p["label"].text;
    SCOPED_TRACE(label);
    const double se = Parameter(report, label)["se"].number;
    EXPECT_LE(p["percentile_2_5"].number, truth.at(label));
    EXPECT_GE(p["percentile_97_5"].number, truth.at(label));
    EXPECT_NEAR(p["sd"].number / se, 1.0, 0.2);
    std::printf("[ monte carlo ] %-14s SE %.6g  SD of 200 draws %.6g (ratio %.3f)  95%% [%.6g, %.6g]\n", label.c_str(),
                se, p["sd"].number, p["sd"].number / se, p["percentile_2_5"].number, p["percentile_97_5"].number);
  }
  const std::string one = ReadFile(dir_ / "out" / "monte-carlo.csv");
  EXPECT_EQ(ReadCsv(dir_ / "out" / "monte-carlo.csv").size(), 200u);
  EXPECT_NE(ReadFile(dir_ / "out" / "monte-carlo.svg").find("<rect"), std::string::npos);
  fs::remove_all(dir_ / "out");
  Fit(model, {"--monte-carlo", "200", "--seed", "7", "--threads", "4"});
  EXPECT_EQ(ReadFile(dir_ / "out" / "monte-carlo.csv"), one);
  fs::remove_all(dir_ / "out");
  Fit(model, {"--monte-carlo", "200", "--seed", "8"});
  EXPECT_NE(ReadFile(dir_ / "out" / "monte-carlo.csv"), one);

  fs::remove_all(dir_ / "out");
  const Value boot = Fit(model, {"--monte-carlo", "200", "--bootstrap"});
  EXPECT_EQ(boot["monte_carlo"]["method"].text, "bootstrap");
  for (const Value& p : boot["monte_carlo"]["parameters"].items) {
    EXPECT_LE(p["percentile_2_5"].number, truth.at(p["label"].text)) << p["label"].text;
    EXPECT_GE(p["percentile_97_5"].number, truth.at(p["label"].text)) << p["label"].text;
  }
}

// What --monte-carlo refuses, and what it writes in the text report.
TEST_F(ReportTest, MonteCarloOptions) {
  const std::string model = kExamples + "/nmr-1to1/model.toml";
  Outcome module = Run({"fit", model, "--engine", "module", "--monte-carlo", "10"});
  EXPECT_EQ(module.status, 1);
  EXPECT_NE(module.err.find("--monte-carlo refits with the trust-region engine"), std::string::npos) << module.err;
  Outcome negative = Run({"fit", model, "--monte-carlo", "-1"});
  EXPECT_EQ(negative.status, 1);
  Outcome text = Run({"fit", model, "--quiet", "--monte-carlo", "20"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Monte Carlo (20 draws, seed 1"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("20 draws used, 0 not converged, 0 failed"), std::string::npos) << text.out;
  const Value none = Fit(model);
  EXPECT_TRUE(none["monte_carlo"].IsNull());
  EXPECT_FALSE(fs::exists(dir_ / "out" / "monte-carlo.csv"));
}

// species.csv: every species' free value and the named complex A1*F1*F2 at every point; the
// mass balances hold (free host + complex = host total, free guest + complex = guest total), the
// chosen total is beside them, and speciation.svg draws the forms of the host as fractions of it.
TEST_F(ReportTest, SpeciationHoldsTheMassBalances) {
  const fs::path model = Example("nmr-1to1", "speciation_fraction_of = \"host\"\n[[complex]]\nlabel = \"HG\"\n"
                                             "formula = \"A1*F1*F2\"\n");
  const Value report = Fit(model.string());
  EXPECT_EQ(report["model"].text.empty(), false);
  EXPECT_EQ(report["outputs"].items.size(), 1u);  // the complex is no output
  const auto rows = ReadCsv(dir_ / "out" / "species.csv");
  const auto data = ReadCsv(dir_ / "data.csv");
  ASSERT_EQ(rows.size(), data.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    const double host = std::stod(rows[k].at("free host")), guest = std::stod(rows[k].at("free guest"));
    const double complex = std::stod(rows[k].at("HG"));
    const double h0 = std::stod(data[k].at("host_total")), g0 = std::stod(data[k].at("guest_total"));
    EXPECT_EQ(std::stod(rows[k].at("total host")), h0);
    EXPECT_NEAR(host + complex, h0, 1e-12 * h0);
    EXPECT_NEAR(guest + complex, g0, 1e-12 * std::max(g0, h0));
    EXPECT_EQ(std::stod(rows[k].at("guest_total")), g0);  // the plot's x column
  }
  const std::string svg = ReadFile(dir_ / "out" / "speciation.svg");
  EXPECT_NE(svg.find("fraction of the total of host"), std::string::npos);
  EXPECT_NE(svg.find(">HG<"), std::string::npos);
  EXPECT_EQ(svg.find(">guest<"), std::string::npos);  // as fractions of the host: the forms holding it
}

// A complex's formula is read with the program's formula reader and checks: an undeclared
// species, a list function only the module computes, a fraction of no species.
TEST_F(ReportTest, ComplexFormulaErrorsAreNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[[complex]]\nlabel = \"HG\"\nformula = \"A1*F1*F3\"\n", "complex 'HG'"},
      {"[[complex]]\nlabel = \"HG\"\nformula = \"Bd(1,2)\"\n", "complex 1 ('HG')"},
      {"[[complex]]\nlabel = \"HG\"\nformula = \"A1*F1*F2\"\nshape = 1\n", "shape"},
      {"speciation_fraction_of = \"nothing\"\n", "speciation_fraction_of"}};
  for (const auto& [add, message] : cases) {
    SCOPED_TRACE(add);
    const fs::path model = Example("nmr-1to1", add);
    Outcome o = Run({"fit", model.string(), "--quiet"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
  }
}

}  // namespace
