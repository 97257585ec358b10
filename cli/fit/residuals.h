// The residuals of the least-squares problem and their Jacobian through the model primitives, as
// the trust region and its covariance evaluate them: r = sqrt(w) (computed - observed) at the
// fit's coordinates x, and the Jacobian by x. The solution at the last x is kept, so that the
// Jacobian at the point whose residuals were just computed costs only the derivatives; a trial
// that the module cannot take, or that is not worth a solve, is refused before any.
#pragma once

#include <ceres/ceres.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "fit/problem.h"
#include "run/primitives.h"

namespace qcli {

class Residuals {
 public:
  Residuals(ModelPrimitives& primitives, const LeastSquaresProblem& problem);

  // r at x, and the Jacobian (row-major, observations x coordinates) when `jacobian` is not
  // null. False when a fitted point could not be solved at x, an output is not a finite number,
  // or the trial is refused (Representable, WithinReach, kShorterThanUnsolvable).
  bool Evaluate(const double* x, double* residuals, double* jacobian);

  // The fitted points unsolved at the last solve, by their data lines.
  std::vector<int> UnsolvedLines(const std::vector<Point>& points) const;

  int solves = 0, derivative_passes = 0;  // passes of the primitives over every point

 private:
  bool SolveAt(const double* x);
  double StepLength(const double* x) const;
  bool WithinReach(const double* x) const;

  ModelPrimitives& primitives_;
  const LeastSquaresProblem& problem_;
  std::vector<double> anchor_;  // x of the last accepted step (Ceres asks for the Jacobian there)
  double unsolvable_step_ = std::numeric_limits<double>::infinity();  // shortest unsolvable step from it
  std::vector<double> values_;  // every parameter, the adjustable ones from the last x solved
  std::vector<double> solved_x_, outputs_, derivatives_;
  std::vector<int16_t> needed_;  // per point: a fitted point, which a trial must solve
  bool have_solution_ = false, solution_usable_ = false, have_derivatives_ = false;
};

// The residuals as one Ceres cost function of one parameter block, x.
class ResidualBlock : public ceres::CostFunction {
 public:
  ResidualBlock(Residuals& residuals, int observations, int coordinates);
  bool Evaluate(double const* const* x, double* r, double** jacobians) const override;

 private:
  Residuals& residuals_;
};

}  // namespace qcli
