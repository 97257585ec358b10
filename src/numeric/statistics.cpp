// Replicate means, weights and the weighted fit sums over the point table.
//
// Comparisons are the quiet ones (Gt), so that a value that is not a number,
// coming from the observations, passes through without raising a fault.
#include "numeric/statistics.h"

#include "core/failure.h"
#include "core/state.h"
#include "platform/exp_pow.h"
#include "platform/fpenv.h"

#include <cmath>

namespace quellar {

Bool16 ReplicateMeans() {
  BasicData.NbPT = 0;
  BasicData.NbPI = 0;
  for (long o = 1; o <= BasicData.NSorties; ++o) {
    Real total = 0;
    long count = 0;
    for (long k = 1; k <= BasicData.NData; ++k) {
      DataPoint& point = Points[k];
      const long n = point.ReplicateCount[o];
      Real sum = 0;
      for (long r = 1; r <= n; ++r) sum += point.Replicate[o][r];
      total += sum;
      if (n > 0) {
        BasicData.NbPI = AddChecked16(BasicData.NbPI, 1, "NbPI, the number of (point, output) pairs with observations,");
        BasicData.NbPT = AddChecked16(BasicData.NbPT, n, "NbPT, the number of observations,");
        count += n;
        point.Mean[o] = sum / static_cast<Real>(n);
      } else {
        point.Mean[o] = 0;
      }
    }
    GrandMean[o] = count > 0 ? total / static_cast<Real>(count) : 0;
  }
  CheckFaults("the replicate means");
  return ToBool16(BasicData.NbPI > 0);
}

Bool16 ComputeWeights() {
  const Real e = Control.WeightExponent;
  for (long k = 1; k <= BasicData.NData; ++k) {
    DataPoint& point = Points[k];
    for (long o = 1; o <= BasicData.NSorties; ++o) {
      const Real m = point.Mean[o];
      Real w;
      if (point.Use != 'Y')
        w = 0;
      else if (e == 0)
        w = 1;
      else if (Gt(m, kTiny))
        w = PowReal(m, -e);
      else
        w = 0;
      point.Weight[o] = w;
    }
  }
  CheckFaults("the weights of the observations");
  return kTrue16;
}

namespace {

// Weighted mean square of the observations of the "Y" points about the computed values
// (about_means false) or about their own means (about_means true).
Real MeanSquare(bool about_means, const char* what) {
  Real weights = 0;
  Real squares = 0;
  for (long k = 1; k <= BasicData.NData; ++k) {
    const DataPoint& point = Points[k];
    if (point.Use != 'Y') continue;
    for (long o = 1; o <= BasicData.NSorties; ++o) {
      const Real w = point.Weight[o];
      const Real x = about_means ? point.Mean[o] : point.Computed[o];
      const long n = point.ReplicateCount[o];
      for (long r = 1; r <= n; ++r) {
        const Real d = x - point.Replicate[o][r];
        weights += w;
        squares += w * (d * d);
      }
    }
  }
  const Real result = Gt(weights, kTiny) ? squares / weights : 0;
  CheckFaults(what);
  return result;
}

}  // namespace

Real ResidualMeanSquare() { return MeanSquare(false, "the residual mean square"); }

Real PureErrorMeanSquare() { return MeanSquare(true, "the pure-error mean square"); }

Real DeterminationIndex() {
  Real a = 0;
  Real b = 0;
  for (long k = 1; k <= BasicData.NData; ++k) {
    const DataPoint& point = Points[k];
    if (point.Use != 'Y') continue;
    for (long o = 1; o <= BasicData.NSorties; ++o) {
      const Real w = point.Weight[o];
      const Real n = point.ReplicateCount[o];
      const Real c = point.Computed[o];
      const Real dm = c - point.Mean[o];
      const Real dg = c - GrandMean[o];
      a += w * n * (dm * dm);
      b += w * n * (dg * dg);
    }
  }
  const Real result = Gt(b, kTiny) ? 1 - a / b : 0;
  CheckFaults("the determination index");
  return result;
}

}  // namespace quellar
