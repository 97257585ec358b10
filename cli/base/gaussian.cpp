/*
 * Draws normal deviates two at a time by the Box-Muller transform, keeping the sine one for the
 * next call.
 */
#include "base/gaussian.h"

#include <cmath>

namespace qcli {

double Gaussian::Next() {
  if (has_spare_) return has_spare_ = false, spare_;
  double u1;
  // u1 must be above zero, because log(0) is infinite.
  do u1 = Uniform(); while (u1 <= 0);
  const double u2 = Uniform();
  const double radius = std::sqrt(-2 * std::log(u1));
  spare_ = radius * std::sin(2 * M_PI * u2);
  has_spare_ = true;
  return radius * std::cos(2 * M_PI * u2);
}

}  // namespace qcli
