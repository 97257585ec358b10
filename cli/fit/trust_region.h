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
  double weighted_ss = 0;        // sum w r^2 at the values
  bool step_accepted = true;     // false: the step was refused and the region shrank
  double trust_radius = 0;
  std::vector<double> values;    // every parameter in force
};

struct TrustRegionOptions {
  int max_iterations = 100;  // iterations, refused steps included
  // Ceres's convergence tests, each checked after every step:
  //   |change of the sum| / sum                          <= function_tolerance
  //   |step| <= (|x| + parameter_tolerance) * parameter_tolerance
  //   largest component of the gradient of sum / 2      <= gradient_tolerance
  // The first two are relative; the gradient's is in the units of the data, so it is kept out
  // of the way (0 stops only at a gradient of exactly 0).
  double function_tolerance = 1e-13;
  double parameter_tolerance = 1e-12;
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

  // (J^T W J)^-1 at the end, row-major over the adjustable parameters in the order of `map`:
  // in the fit's coordinates, and of the parameter values themselves (a log10 parameter's
  // rows and columns times value * ln 10). Empty when the Jacobian is rank deficient.
  std::vector<double> coordinate_covariance, covariance;
  std::string covariance_note;  // why there is none
  // d value / d (adjustable values) of every tied parameter at the end; empty for the others.
  std::vector<std::vector<double>> tie_gradients;
};

// Fits `problem` through `primitives` (on the model a ModuleRun has loaded). The start must be
// solvable at every fitted point: otherwise a UserError names the lines of those points.
TrustRegionResult FitTrustRegion(ModelPrimitives& primitives, const LeastSquaresProblem& problem,
                                 const std::vector<Point>& points, const TrustRegionOptions& options);

}  // namespace qcli
