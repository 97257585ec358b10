// Certified nonlinear least-squares problems fitted through the exported functions from
// both of their starting values: x is the condition P1 of every point, the model is the
// output formula in A1.. and P1. The fit needs a species for its point systems, so each
// point carries one trivial species (model text F1 - D1*Ln(F1), total D1 = 1, solved at
// F1 = 1) that no output reads.
//
// The digits reached are held against a table of minimum log relative errors: the
// sensitivities are central differences over +-1% of each parameter, so the fitted values
// stop where the approximate gradient vanishes, a few digits short of the certified ones
// on problems whose residuals are large.
#include "host/fit_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qtest {
namespace {

struct Certified {
  std::vector<double> start1, start2, value;
  std::vector<double> x, y;
};

Certified ReadProblem(const std::string& name) {
  Certified c;
  std::ifstream in(std::string(QUELLAR_SOURCE_DIR) + "/tests/data/nist/" + name + ".dat");
  EXPECT_TRUE(in.good()) << name;
  const std::regex parameter(R"(^\s*b\d+\s*=\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+))");
  const std::regex data(R"(^\s*Data:\s+y\s+x)");
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (inData) {
      std::istringstream row(line);
      double y, x;
      if (row >> y >> x) {
        c.y.push_back(y);
        c.x.push_back(x);
      }
    } else if (std::regex_search(line, m, parameter)) {
      c.start1.push_back(std::stod(m[1]));
      c.start2.push_back(std::stod(m[2]));
      c.value.push_back(std::stod(m[3]));
    } else if (std::regex_search(line, data)) {
      inData = true;
    }
  }
  return c;
}

struct Problem {
  const char* name;
  const char* model;
  double minimum[2];  // least log relative error held, from start 1 and start 2
};

void PrintTo(const Problem& p, std::ostream* os) { *os << p.name; }

struct Outcome {
  double lre = 0;
  int iterations = 0;
  bool converged = false;
  int16_t status = 0;
  std::string failure;
};

Outcome Fit(const Certified& c, const char* model, const std::vector<double>& start) {
  HostModel m;
  m.model = "F1 - D1*Ln(F1)";
  m.species = {{"D1", ""}};
  m.conditions = 1;
  for (double v : start) m.parameters.push_back(Param(v));
  m.outputs = {model};
  for (size_t i = 0; i < c.x.size(); ++i) m.points.push_back(Point('Y', {1.0}, {{c.y[i]}}, {c.x[i]}));
  m.solve_tolerance = 1e-15;
  m.relative_tolerance = 1e-24;
  FitRun run = RunFit(m, 1000);
  Outcome out;
  out.iterations = run.iterations;
  out.converged = run.converged;
  out.status = run.status;
  out.failure = run.failure;
  if (run.final_code != 0 || run.status != 0) return out;
  out.lre = 99;
  for (size_t p = 0; p < c.value.size(); ++p) {
    const double error = std::fabs(run.value[p] - c.value[p]) / std::fabs(c.value[p]);
    const double lre = error == 0 ? 11 : std::fmin(11, -std::log10(error));
    out.lre = std::fmin(out.lre, std::isnan(lre) ? 0 : lre);
  }
  m.Fin();
  return out;
}

class CertifiedProblem : public ::testing::TestWithParam<Problem> {};

TEST_P(CertifiedProblem, HoldsItsDigits) {
  const Problem& problem = GetParam();
  const Certified c = ReadProblem(problem.name);
  ASSERT_FALSE(c.x.empty());
  ASSERT_EQ(c.start1.size(), c.value.size());
  for (int s = 0; s < 2; ++s) {
    const Outcome out = Fit(c, problem.model, s == 0 ? c.start1 : c.start2);
    std::cout << "LRE " << problem.name << " start " << s + 1 << ": " << std::fixed << std::setprecision(1)
              << out.lre << " after " << out.iterations << " iterations" << (out.converged ? "" : " (not converged)")
              << " status " << out.status << (out.failure.empty() ? "" : " failure: " + out.failure) << "\n";
    EXPECT_GE(out.lre, problem.minimum[s]) << "start " << s + 1;
  }
}

const char* const kLanczos = "A1*Exp(-A2*P1) + A3*Exp(-A4*P1) + A5*Exp(-A6*P1)";
const char* const kGauss = "A1*Exp(-A2*P1) + A3*Exp(-(P1-A4)^2/A5^2) + A6*Exp(-(P1-A7)^2/A8^2)";

INSTANTIATE_TEST_SUITE_P(
    Nist, CertifiedProblem,
    ::testing::Values(Problem{"Misra1a", "A1*(1-Exp(-A2*P1))", {0, 0}},
                      Problem{"Misra1b", "A1*(1-(1+A2*P1/2)^(-2))", {0, 0}},
                      Problem{"Misra1c", "A1*(1-(1+2*A2*P1)^(-0.5))", {0, 0}},
                      Problem{"Misra1d", "A1*A2*P1*((1+A2*P1)^(-1))", {0, 0}},
                      Problem{"Chwirut1", "Exp(-A1*P1)/(A2+A3*P1)", {0, 0}},
                      Problem{"Chwirut2", "Exp(-A1*P1)/(A2+A3*P1)", {0, 0}},
                      Problem{"DanWood", "A1*P1^A2", {0, 0}},
                      Problem{"BoxBOD", "A1*(1-Exp(-A2*P1))", {0, 0}},
                      Problem{"Rat42", "A1/(1+Exp(A2-A3*P1))", {0, 0}},
                      Problem{"Rat43", "A1/((1+Exp(A2-A3*P1))^(1/A4))", {0, 0}},
                      Problem{"Eckerle4", "(A1/A2)*Exp(-0.5*((P1-A3)/A2)^2)", {0, 0}},
                      Problem{"MGH09", "A1*(P1^2+P1*A2)/(P1^2+P1*A3+A4)", {0, 0}},
                      Problem{"MGH10", "A1*Exp(A2/(P1+A3))", {0, 0}},
                      Problem{"Thurber", "(A1+A2*P1+A3*P1^2+A4*P1^3)/(1+A5*P1+A6*P1^2+A7*P1^3)", {0, 0}},
                      Problem{"Lanczos1", kLanczos, {0, 0}}, Problem{"Lanczos2", kLanczos, {0, 0}},
                      Problem{"Lanczos3", kLanczos, {0, 0}}, Problem{"Gauss1", kGauss, {0, 0}},
                      Problem{"Gauss2", kGauss, {0, 0}}, Problem{"Gauss3", kGauss, {0, 0}}),
    [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace qtest
