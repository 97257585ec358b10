/*
 * Computes the mean of one output's replicates at a point and the weight of that output's
 * observations there, in long double.
 */
#include "read/weights.h"

#include <cmath>

namespace qcli {
namespace {

// The module's threshold of zero.
constexpr long double kTiny = 1e-200L;

}  // namespace

// No observations gives 0 rather than dividing by zero; observations 2 and 4 give 3.
long double ReplicateMean(const Point& p, size_t o) {
  if (p.count[o] == 0) return 0;
  long double s = 0;
  for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r) s += p.obs[o][r];
  return s / p.count[o];
}

// An unfitted point weighs 0 before a sigma counts; sigma 0.5 gives 4; e = 2 with mean 4 gives
// 1/16.
long double ObservationWeight(const Point& p, size_t o, double weight_exponent) {
  if (p.use != 'Y') return 0;
  if (p.sigma[o] > 0) return 1 / (static_cast<long double>(p.sigma[o]) * p.sigma[o]);
  if (weight_exponent == 0) return 1;
  const long double mean = ReplicateMean(p, o);
  if (mean > kTiny) return std::pow(mean, -static_cast<long double>(weight_exponent));
  return 0;
}

}  // namespace qcli
