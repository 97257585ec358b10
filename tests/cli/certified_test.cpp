// The certified nonlinear least-squares problems (tests/data/nist) fitted by quellar's trust
// region from both of their starting values, each written as a model file without species: x is
// the condition P1, the model the output formula in A1.. and P1. The digits reached (the least
// over the parameters of -log10 |b - c| / |c|, from 0 to 11) are held at 6.5, with a margin over
// the 6 a problem needs to count: the digits beyond 7 or 8 change with the rounding of the
// module's arithmetic (the certified values carry 11).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/json_read.h"

namespace {

using cli_run::CliTest;
using cli_run::Outcome;

struct Certified {
  std::vector<double> start1, start2, value;
  std::vector<std::string> x, y;  // as written in the file
};

Certified ReadProblem(const std::string& name) {
  Certified c;
  std::ifstream in(std::string(QUELLAR_SOURCE_DIR) + "/tests/data/nist/" + name + ".dat");
  EXPECT_TRUE(in.good()) << name;
  bool in_data = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first;
    if (in_data) {
      std::istringstream row(line);
      std::string y, x;
      if (row >> y >> x) c.y.push_back(y), c.x.push_back(x);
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
      in_data = true;
    }
  }
  return c;
}

struct Problem {
  const char* name;
  const char* model;
  double digits[2];  // least digits held from start 1 and start 2
};

void PrintTo(const Problem& p, std::ostream* os) { *os << p.name; }

class TrustRegionCertified : public CliTest, public ::testing::WithParamInterface<Problem> {
 protected:
  // The digits reached from `start`, and the fit's iterations and stopping test.
  double Digits(const Certified& c, const std::vector<double>& start, std::string& how) {
    std::ostringstream model;
    model << std::setprecision(17) << "title = \"" << GetParam().name << "\"\n";
    for (size_t p = 0; p < start.size(); ++p) model << "[[parameter]]\nlabel = \"b" << p + 1 << "\"\nvalue = " << start[p] << "\n";
    model << "[[condition]]\nlabel = \"x\"\n[[output]]\nlabel = \"y\"\nformula = \"" << GetParam().model
          << "\"\n[data]\nfile = \"data.csv\"\n";
    std::string data = "x,y\n";
    for (size_t i = 0; i < c.x.size(); ++i) data += c.x[i] + "," + c.y[i] + "\n";
    Write("data.csv", data);
    Outcome o = Run({"fit", Write("model.toml", model.str()).string(), "--json", "--quiet", "--max-iterations", "1000"});
    if (o.out.empty()) {
      how = "failed: " + o.err;
      return 0;
    }
    const json_read::Value report = json_read::Parse(o.out);
    how = std::to_string(static_cast<int>(report["statistics"]["iterations"].number)) + " iterations, " +
          report["statistics"]["stop"].text;
    double least = 11;
    for (size_t p = 0; p < c.value.size(); ++p) {
      const double error = std::fabs(report["parameters"][p]["value"].number - c.value[p]) / std::fabs(c.value[p]);
      const double digits = error == 0 ? 11 : std::fmin(11, -std::log10(error));
      least = std::fmin(least, std::isnan(digits) ? 0 : std::fmax(digits, 0.0));
    }
    return least;
  }
};

TEST_P(TrustRegionCertified, ReachesItsDigits) {
  const Problem& problem = GetParam();
  const Certified c = ReadProblem(problem.name);
  ASSERT_FALSE(c.x.empty());
  ASSERT_EQ(c.start1.size(), c.value.size());
  for (int s = 0; s < 2; ++s) {
    std::string how;
    const double digits = Digits(c, s == 0 ? c.start1 : c.start2, how);
    std::cout << "digits " << problem.name << " start " << s + 1 << ": " << std::fixed << std::setprecision(1)
              << digits << " (" << how << ")\n";
    EXPECT_GE(digits, problem.digits[s]) << "start " << s + 1 << ": " << how;
  }
}

const char* const kLanczos = "A1*Exp(-A2*P1) + A3*Exp(-A4*P1) + A5*Exp(-A6*P1)";
const char* const kGauss = "A1*Exp(-A2*P1) + A3*Exp(-(P1-A4)^2/A5^2) + A6*Exp(-(P1-A7)^2/A8^2)";

INSTANTIATE_TEST_SUITE_P(
    Nist, TrustRegionCertified,
    ::testing::Values(Problem{"Misra1a", "A1*(1-Exp(-A2*P1))", {6.5, 6.5}},
                      Problem{"Misra1b", "A1*(1-(1+A2*P1/2)^(-2))", {6.5, 6.5}},
                      Problem{"Misra1c", "A1*(1-(1+2*A2*P1)^(-0.5))", {6.5, 6.5}},
                      Problem{"Misra1d", "A1*A2*P1*((1+A2*P1)^(-1))", {6.5, 6.5}},
                      Problem{"Chwirut1", "Exp(-A1*P1)/(A2+A3*P1)", {6.5, 6.5}},
                      Problem{"Chwirut2", "Exp(-A1*P1)/(A2+A3*P1)", {6.5, 6.5}},
                      Problem{"DanWood", "A1*P1^A2", {6.5, 6.5}},
                      Problem{"BoxBOD", "A1*(1-Exp(-A2*P1))", {6.5, 6.5}},
                      Problem{"Rat42", "A1/(1+Exp(A2-A3*P1))", {6.5, 6.5}},
                      Problem{"Rat43", "A1/((1+Exp(A2-A3*P1))^(1/A4))", {6.5, 6.5}},
                      Problem{"Eckerle4", "(A1/A2)*Exp(-0.5*((P1-A3)/A2)^2)", {6.5, 6.5}},
                      Problem{"MGH09", "A1*(P1^2+P1*A2)/(P1^2+P1*A3+A4)", {6.5, 6.5}},
                      Problem{"MGH10", "A1*Exp(A2/(P1+A3))", {6.5, 6.5}},
                      Problem{"Thurber", "(A1+A2*P1+A3*P1^2+A4*P1^3)/(1+A5*P1+A6*P1^2+A7*P1^3)", {6.5, 6.5}},
                      Problem{"Lanczos1", kLanczos, {6.5, 6.5}}, Problem{"Lanczos2", kLanczos, {6.5, 6.5}},
                      Problem{"Lanczos3", kLanczos, {6.5, 6.5}}, Problem{"Gauss1", kGauss, {6.5, 6.5}},
                      Problem{"Gauss2", kGauss, {6.5, 6.5}}, Problem{"Gauss3", kGauss, {6.5, 6.5}}),
    [](const auto& item) { return std::string(item.param.name); });

}  // namespace
