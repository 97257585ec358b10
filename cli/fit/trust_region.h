// The trust-region fit on the module's model primitives: Ceres Solver's Levenberg-Marquardt
// minimises sum w (computed - observed)^2 over the adjustable parameters (fit/problem.h), with
// the exact derivatives of the outputs from the primitives, bounds where the model file gives
// them, ties applied by the module. A trial step that raises the sum, or at which a fitted point
// cannot be solved, is refused and the trust region shrinks.
//
// At the minimum, Ceres's covariance (dense SVD, refusing a rank-deficient Jacobian) gives
// (J^T W J)^-1; the statistics scale it by s^2.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fit/problem.h"
#include "run/primitives.h"

namespace qcli {

// One iteration of the trust region, as its progress line shows it.
struct TrustRegionIteration {
  int iteration = 0;             // 0: the start
  double weighted_ss = 0;        // sum w r^2 at the trial values; not a number where a fitted point
                                 // could not be solved or an output is not finite
  bool step_accepted = true;     // false: the step was refused and the region shrank
  double trust_radius = 0;
  std::vector<double> values;    // every parameter in force
};

struct TrustRegionOptions {
  int max_iterations = 100;  // iterations, refused steps included
  // Ceres's convergence tests, each checked after every step, in the fit's coordinates x (each
  // near 1 at the start, fit/problem.h):
  //   |change of the sum| / sum                            <= function_tolerance
  //   |step| <= (|x| + parameter_tolerance) * parameter_tolerance
  //   largest |x - (x - gradient of sum / 2)|, in doubles  <= gradient_tolerance
  // The sum is computed in doubles: its relative changes below about 1e-16 are rounding.
  // 1e-14 stops where the sum no longer falls measurably (on the certified problems 1e-13 left
  // MGH09, Rat43 and Thurber a digit or two short of their minima), and 1e-8 once the steps are
  // a hundred-millionth of the (scaled) values: the minimum is then known to more digits than
  // the statistics carry (within 1e-8 of scipy's on the examples), and the refused steps that
  // follow a minimum reached to rounding are few (1e-10 took twice the iterations on the
  // 600-point 1:1 set). A gradient tolerance of 0 stops when the gradient no longer moves x in
  // double precision.
  double function_tolerance = 1e-14;
  double parameter_tolerance = 1e-8;
  double gradient_tolerance = 0;
  std::function<void(const TrustRegionIteration&)> on_iteration;  // may be empty
};

struct TrustRegionResult {
  std::vector<double> values;  // every parameter in force at the end
  bool converged = false;      // a convergence test was met
  std::string stop;            // Ceres's message: which test ended the fit, or why it stopped
  int iterations = 0, accepted = 0, refused = 0;
  double initial_ss = 0, final_ss = 0;
  int solves = 0, derivative_passes = 0;  // passes of the primitives over every point

  // (J^T W J)^-1 of the adjustable parameters' values at the end, row-major in the order of
  // `map` (from the fit's coordinates, each row and column times d value / d x). Empty when the
  // Jacobian is rank deficient.
  std::vector<double> covariance;
  std::string covariance_note;  // why there is none
  // d value / d (adjustable values) of every tied parameter at the end; empty for the others.
  std::vector<std::vector<double>> tie_gradients;
};

// Fits `problem` through `primitives` (on the model a ModuleRun has loaded). The start must be
// solvable at every fitted point: otherwise a UserError names the lines of those points.
TrustRegionResult FitTrustRegion(ModelPrimitives& primitives, const LeastSquaresProblem& problem,
                                 const std::vector<Point>& points, const TrustRegionOptions& options);

}  // namespace qcli
