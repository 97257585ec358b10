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

#include <cctype>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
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
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first;
    if (inData) {
      std::istringstream row(line);
      double y, x;
      if (row >> y >> x) {
        c.y.push_back(y);
        c.x.push_back(x);
      }
    } else if (first.size() > 1 && first[0] == 'b' && std::isdigit(static_cast<unsigned char>(first[1]))) {
      // "b1 =  start1  start2  certified  deviation"
      double start1, start2, value;
      words >> second;
      if (second == "=" && words >> start1 >> start2 >> value) {
        c.start1.push_back(start1);
        c.start2.push_back(start2);
        c.value.push_back(value);
      }
    } else if (first == "Data:" && words >> second >> third && second == "y" && third == "x") {
      inData = true;
    }
  }
  return c;
}

struct Problem {
  const char* name;
  const char* model;
  // Least log relative error held, from start 1 and start 2; 0 where the plain host
  // (no damping) does not reach the certified minimum from that start.
  double minimum[2];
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
    out.lre = std::fmin(out.lre, std::isnan(lre) ? 0 : std::fmax(lre, 0.0));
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
    std::cout << "LRE " << problem.name << " start " << s + 1 << ": " << std::fixed << std::setprecision(2)
              << out.lre << " after " << out.iterations << " iterations" << (out.converged ? "" : " (not converged)")
              << " status " << out.status << (out.failure.empty() ? "" : " failure: " + out.failure) << "\n";
    EXPECT_GE(out.lre, problem.minimum[s]) << "start " << s + 1;
  }
}

const char* const kLanczos = "A1*Exp(-A2*P1) + A3*Exp(-A4*P1) + A5*Exp(-A6*P1)";
const char* const kGauss = "A1*Exp(-A2*P1) + A3*Exp(-(P1-A4)^2/A5^2) + A6*Exp(-(P1-A7)^2/A8^2)";

INSTANTIATE_TEST_SUITE_P(
    Nist, CertifiedProblem,
    ::testing::Values(Problem{"Misra1a", "A1*(1-Exp(-A2*P1))", {6.5, 6.5}},
                      Problem{"Misra1b", "A1*(1-(1+A2*P1/2)^(-2))", {6.6, 6.6}},
                      Problem{"Misra1c", "A1*(1-(1+2*A2*P1)^(-0.5))", {6.8, 6.8}},
                      Problem{"Misra1d", "A1*A2*P1*((1+A2*P1)^(-1))", {6.7, 6.7}},
                      Problem{"Chwirut1", "Exp(-A1*P1)/(A2+A3*P1)", {4.8, 4.8}},
                      Problem{"Chwirut2", "Exp(-A1*P1)/(A2+A3*P1)", {5.2, 5.2}},
                      Problem{"DanWood", "A1*P1^A2", {5.6, 5.6}},
                      Problem{"BoxBOD", "A1*(1-Exp(-A2*P1))", {4.7, 4.7}},
                      Problem{"Rat42", "A1/(1+Exp(A2-A3*P1))", {5.1, 5.1}},
                      Problem{"Rat43", "A1/((1+Exp(A2-A3*P1))^(1/A4))", {0, 2.6}},
                      Problem{"Eckerle4", "(A1/A2)*Exp(-0.5*((P1-A3)/A2)^2)", {0, 3.0}},
                      Problem{"MGH09", "A1*(P1^2+P1*A2)/(P1^2+P1*A3+A4)", {0, 4.4}},
                      Problem{"MGH10", "A1*Exp(A2/(P1+A3))", {3.7, 0}},
                      Problem{"Thurber", "(A1+A2*P1+A3*P1^2+A4*P1^3)/(1+A5*P1+A6*P1^2+A7*P1^3)", {0, 3.3}},
                      Problem{"Lanczos1", kLanczos, {10.2, 10.2}}, Problem{"Lanczos2", kLanczos, {5.7, 5.7}},
                      Problem{"Lanczos3", kLanczos, {4.3, 4.3}}, Problem{"Gauss1", kGauss, {5.3, 5.3}},
                      Problem{"Gauss2", kGauss, {4.5, 4.5}}, Problem{"Gauss3", kGauss, {5.0, 0}}),
    [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace qtest
