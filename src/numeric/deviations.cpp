// Standard deviations of the adjustable parameters: the inverse of the undamped normal
// matrix scaled by a variance factor estimated from the scatter of the observations.
#include "numeric/fit.h"

#include "core/state.h"
#include "core/status.h"
#include "numeric/linalg.h"
#include "platform/exp_pow.h"
#include "platform/fpenv.h"

#include <cmath>
#include <string>

namespace quellar {

namespace {

// Puts Control.Damping back when the computation ends, also when it aborts.
struct DampingRestorer {
  Real saved;
  explicit DampingRestorer(Real value) : saved(Control.Damping) { Control.Damping = value; }
  ~DampingRestorer() { Control.Damping = saved; }
  DampingRestorer(const DampingRestorer&) = delete;
  DampingRestorer& operator=(const DampingRestorer&) = delete;
};

}  // namespace

Real VarianceScale() {
  const long nd = BasicData.NData;
  const long no = BasicData.NSorties;
  Real s1 = 0;
  Real s2 = 0;
  int16_t c = 0;
  for (long o = 1; o <= no; ++o) {
    for (long k = 1; k <= nd; ++k) {
      DataPoint& point = Points[k];
      if (!Gt(point.Mean[o], kTiny) || point.Use != 'Y') continue;
      const long n = point.ReplicateCount[o];
      const Real computed = point.Computed[o];
      const auto& replicate = point.Replicate[o];
      Real sum = 0;
      for (long r = 1; r <= n; ++r) {
        const Real d = computed - replicate[r];
        sum = sum + d * d;
      }
      point.MeanSquare[o] = sum / static_cast<Real>(n);
      if (Gt(point.MeanSquare[o], kTiny)) {
        s1 = s1 + std::log(point.MeanSquare[o]);
        s2 = s2 + std::log(point.Mean[o]);
        ++c;
      }
    }
  }
  const Real factor = c < 1 ? 1 : ExpReal((s1 - Control.WeightExponent * s2) / static_cast<Real>(c));
  CheckFaults("the variance factor of the standard deviations");
  return factor;
}

void ParameterDeviations(Real residualVariance) {
  if (!Gt(residualVariance, kTiny)) return;
  DampingRestorer undamped(0);
  Matrix N, Inv;
  Vector g;
  NormalEquations(N, g);
  if (Control.Status == 0) {
    int16_t status = 0;
    InvertMatrix(BasicData.AJPM, N, Inv, status);
    AddStatus(status);
  }
  if (Control.Status != 0) return;
  const Real v = VarianceScale();
  const long np = BasicData.NAjustables;
  long a = 0;
  for (long p = 1; p <= np; ++p) {
    if (ParameterList[p].Adjustable == 0) continue;
    ++a;
    // A negative variance (rounding in a nearly singular matrix) has no square root: the
    // invalid operation aborts the call.
    const Real variance = v * Inv[a][a];
    if (Lt(variance, 0))
      RaiseFloatingPoint("standard deviation of parameter " + std::to_string(p) +
                         ": square root of a negative variance");
    ParameterList[p].SD = std::sqrt(variance);
  }
}

}  // namespace quellar
