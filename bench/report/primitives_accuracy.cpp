// Accuracy of the primitives' derivatives of the outputs by the parameters:
//
//  1. the 1:1 model against its closed form, from weak to very strong binding;
//  2. the three 600-point benchmark sets at their starting values against fourth-order central
//     differences of points solved again in 80-bit arithmetic, at several steps.
//
// For each it prints the largest and the median relative error over every point, output and
// parameter, and the median number of matching digits. Against the closed form the error is
// |d - reference| / |reference|; against differences it is scored where the sensitivity A dy/dA
// is at least 1e-10 of the output's largest magnitude (below that the differences are the
// rounding of the solved outputs, each good to a few units of its last place, over the step). A difference quotient is itself only
// as good as its step allows (truncation at large steps, the rounding of the solved outputs at
// small ones), so the sets are also scored against the best of the four steps per entry.
//
//   build/bin/quellar_primitives_accuracy
#include "core/state.h"
#include "host/test_host.h"
#include "module_host.h"
#include "native_fit.h"
#include "numeric/primitives.h"
#include "platform/fpenv.h"
#include "quellar_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using quellar::Real;

struct Errors {
  std::vector<Real> e;
  void Add(Real d, Real reference) { e.push_back(std::fabs(d - reference) / std::fabs(reference)); }
  void Print(const std::string& what) {
    std::sort(e.begin(), e.end());
    const Real median = e.empty() ? 0 : e[e.size() / 2], worst = e.empty() ? 0 : e.back();
    std::printf("%-44s %6zu entries  max %.2Le  median %.2Le  (%.1Lf digits at the median)\n", what.c_str(), e.size(), worst,
                median, median > 0 ? -std::log10(median) : 19.0L);
  }
};

// Free host of the 1:1 model by the root formula that takes no difference of nearly equal numbers.
Real FreeHost(Real K, Real h, Real g) {
  const Real b = 1 + K * (g - h), r = std::sqrt(b * b + 4 * K * h);
  return b >= 0 ? 2 * h / (b + r) : (r - b) / (2 * K);
}

void ClosedForm() {
  std::printf("1:1 model, host 1 mM, guest 0.01..5 mM, outputs A2 F1/D1 + A3 K F1 F2/D1, against the closed form\n");
  Errors all;
  for (double K : {1e-1, 1e1, 1e3, 1e5, 1e7, 1e9}) {
    qtest::HostModel m;
    m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
    m.species = {{"D1", ""}, {"D2", ""}};
    m.parameters = {{K, -1, "", ""}, {7.2, -1, "", ""}, {8.6, -1, "", ""}};
    m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1"};
    for (int k = 0; k < 50; ++k) m.points.push_back(qtest::Point('Y', {1e-3, 1e-5 * std::pow(500.0, k / 49.0)}, {{8}}));
    if (m.CalculInitial().code != 0 || Quellar_SolvePoints(1, nullptr) != 0) {
      std::printf("K = %g: %s\n", K, Quellar_LastFailure());
      continue;
    }
    std::vector<double> d(m.points.size() * 3);
    Quellar_OutputDerivatives(1, d.data());
    Errors e;
    for (size_t k = 0; k < m.points.size(); ++k) {
      const Real h = m.points[k].data[0], g = m.points[k].data[1];
      const Real H = FreeHost(K, h, g), G = g - h + H, C = h - H;
      const Real want[3] = {(8.6L - 7.2L) / h * H * G / (1 + K * (H + G)), H / h, C / h};
      for (int p = 0; p < 3; ++p) {
        if (want[p] == 0) continue;
        e.Add(d[3 * k + p], want[p]);
        all.Add(d[3 * k + p], want[p]);
      }
    }
    char what[64];
    std::snprintf(what, sizeof what, "  K = %g", K);
    e.Print(what);
  }
  all.Print("  all K");
}

const qbench::SetData& DataOf(qbench::Set set) { return qbench::SourceSet(QUELLAR_SOURCE_DIR, set); }

// The outputs of every point solved again at `values` (80-bit), point-major.
std::vector<Real> Outputs(const std::vector<Real>& values, long no) {
  quellar::FpScope fp;
  quellar::SetPrimitiveValues(values.data());
  quellar::SolvePrimitivePoints(1);
  std::vector<Real> y;
  for (long k = 1; k <= quellar::BasicData.NData; ++k)
    for (long o = 1; o <= no; ++o) y.push_back(quellar::PrimitivePoints[k].Computed[o]);
  return y;
}

void Resolved(qbench::Set set) {
  qtest::HostModel m;
  qbench::DescribeForModule(set, DataOf(set), m);
  if (m.CalculInitial().code != 0 || Quellar_SolvePoints(1, nullptr) != 0) {
    std::printf("%s: %s\n", qbench::ShapeOf(set).name, Quellar_LastFailure());
    return;
  }
  const long no = static_cast<long>(m.outputs.size()), na = static_cast<long>(m.parameters.size());
  const long nd = static_cast<long>(m.points.size());
  std::vector<Real> values;
  for (const auto& p : m.parameters) values.push_back(p.value);
  std::vector<double> d(static_cast<size_t>(nd * no * na));
  Quellar_OutputDerivatives(1, d.data());
  std::vector<Real> largest(static_cast<size_t>(no), 0);
  const std::vector<Real> y0 = Outputs(values, no);
  for (size_t i = 0; i < y0.size(); ++i) largest[i % static_cast<size_t>(no)] = std::max(largest[i % static_cast<size_t>(no)], std::fabs(y0[i]));
  std::printf("%s (%ld points, %ld outputs, %ld parameters), against differences of points solved again\n",
              qbench::ShapeOf(set).name, nd, no, na);
  // Each reference is good where its step suits the entry (truncation at large steps, the
  // rounding of the solved outputs at small ones): also the best agreement over the steps.
  std::vector<Real> best(static_cast<size_t>(nd * no * na), HUGE_VALL);
  for (int shift : {6, 10, 14, 18}) {
    Errors e;
    for (long p = 0; p < na; ++p) {
      const Real h = std::ldexp(Real(1), std::ilogb(values[static_cast<size_t>(p)]) - shift);
      std::vector<std::vector<Real>> y;
      for (Real s : {-2.0L, -1.0L, 1.0L, 2.0L}) {
        std::vector<Real> v = values;
        v[static_cast<size_t>(p)] += s * h;
        y.push_back(Outputs(v, no));
      }
      std::vector<Real> fd(y[0].size());
      for (size_t i = 0; i < fd.size(); ++i) fd[i] = (8 * (y[2][i] - y[1][i]) + (y[0][i] - y[3][i])) / (12 * h);
      const Real a = std::fabs(values[static_cast<size_t>(p)]);
      for (long k = 0; k < nd; ++k)
        for (long o = 0; o < no; ++o) {
          const size_t i = static_cast<size_t>((k * no + o) * na + p);
          const Real want = fd[static_cast<size_t>(k * no + o)];
          if (!(a * std::fabs(want) >= 1e-10L * largest[static_cast<size_t>(o)])) continue;
          e.Add(d[i], want);
          best[i] = std::min(best[i], e.e.back());
        }
    }
    e.Print("  step 2^-" + std::to_string(shift) + " of each value");
  }
  Errors b;
  for (Real v : best)
    if (v != HUGE_VALL) b.e.push_back(v);
  b.Print("  the best of the four steps");
  Outputs(values, no);  // back at the start
}

}  // namespace

int main() {
  ClosedForm();
  for (qbench::Set set : qbench::kSets) Resolved(set);
  return 0;
}
