// The damped parameter step: derivatives of the outputs by the adjustable parameters at
// every point (implicit differentiation through the point's equations), the normal
// equations of the weighted least-squares problem with their diagonal multiplied by
// 1 + Damping, and their solution.
#include "numeric/fit.h"

#include "core/state.h"
#include "core/status.h"
#include "numeric/linalg.h"

#include <cmath>

namespace quellar {

namespace {

// Adjustable parameters in increasing number: rank a holds parameter number.
long AdjustableRanks(uint8_t* number) {
  const long np = BasicData.NAjustables;
  long count = 0;
  for (long p = 1; p <= np; ++p)
    if (ParameterList[p].Adjustable != 0) number[++count] = static_cast<uint8_t>(p);
  return count;
}

}  // namespace

void OutputSensitivities(const DataPoint& point, Matrix& D) {
  const long np = BasicData.NAjustables;
  const long no = BasicData.NSorties;
  uint8_t n = 0;
  Matrix J, K;
  SpeciesSensitivities(point, n, J, K);
  for (long p = 1; p <= np; ++p) {
    if (ParameterList[p].Adjustable == 0) continue;
    Vector r, d, x;
    ParameterSensitivities(static_cast<uint8_t>(p), point, r, d);
    int16_t status = 0;
    SolveLinear(n, J, r, status, x);
    AddStatus(status);
    if (Control.Status != 0) continue;  // column p is left as it was
    for (long o = 1; o <= no; ++o) {
      if (point.ReplicateCount[o] == 0) {
        D[o][p] = 0;
        continue;
      }
      Real s = 0;
      for (long j = 1; j <= n; ++j) s = s + K[o][j] * x[j];
      D[o][p] = s + d[o];
    }
  }
}

void NormalEquations(Matrix& N, Vector& g) {
  const long nd = BasicData.NData;
  const long no = BasicData.NSorties;
  const long order = BasicData.AJPM;
  for (long a = 1; a <= order; ++a) {
    g[a] = 0;
    for (long b = 1; b <= order; ++b) N[a][b] = 0;
  }
  Matrix D;
  uint8_t number[kMaxParameters + 1];
  for (long k = 1; k <= nd; ++k) {
    if (Control.Status != 0) break;
    const DataPoint& point = Points[k];
    if (point.Use != 'Y') continue;
    OutputSensitivities(point, D);
    // The constraints run by the sensitivities may have fixed a parameter: the ranks are
    // those of the parameters adjustable now.
    const long ranks = AdjustableRanks(number);
    for (long o = 1; o <= no; ++o) {
      if (Control.Status != 0) break;
      if (point.ReplicateCount[o] == 0) continue;
      const Real w = static_cast<Real>(point.ReplicateCount[o]) * point.Weight[o];
      const Real e = w * (point.Mean[o] - point.Computed[o]);
      const Vector& row = D[o];
      for (long a = 1; a <= ranks; ++a) {
        const Real dp = row[number[a]];
        g[a] = g[a] + e * dp;
        const Real wdp = w * dp;
        Vector& Na = N[a];
        for (long b = 1; b <= ranks; ++b) Na[b] = Na[b] + wdp * row[number[b]];
      }
    }
  }
  if (Control.Status == 0) {
    const Real factor = 1 + Control.Damping;
    const long final_order = BasicData.AJPM;
    for (long a = 1; a <= final_order; ++a) N[a][a] = factor * N[a][a];
  }
}

void ParameterStep(Matrix& N, Vector& g, Vector& step) {
  NormalEquations(N, g);
  if (Control.Status != 0) return;
  Vector x;
  int16_t status = 0;
  SolveLinear(BasicData.AJPM, N, g, status, x);
  AddStatus(status);
  if (Control.Status != 0) return;
  uint8_t number[kMaxParameters + 1];
  const long ranks = AdjustableRanks(number);
  for (long a = 1; a <= ranks; ++a) step[number[a]] = x[a];
}

// The new value of a parameter of value V after a step delta: the step is limited to
// half of V. Adds the squared relative change to `sum`; a parameter whose value was 0
// adds nothing (its relative change has no meaning).
Real LimitedStep(Real V, Real delta, Real& sum) {
  const Real size = std::fabs(delta);
  Real value;
  if (Le(size, 0.5L * V) || Le(size, kTiny))
    value = V + delta;
  else
    value = V + (0.5L * delta / size) * V;
  if (V != 0) {
    const Real change = 1 - value / V;
    sum = sum + change * change;
  }
  return value;
}

}  // namespace quellar
