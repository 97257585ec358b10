#include "fit/trust_region.h"

#include <ceres/ceres.h>
#include <fmt/format.h>
#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/user_error.h"
#include "fit/covariance.h"
#include "fit/residuals.h"

namespace qcli {
namespace {

// Ceres stops after this many steps in a row at which the residuals could not be computed (a
// fitted point unsolved); each such step shrinks the trust region by half.
constexpr int kInvalidStepsAllowed = 20;

// Each iteration's summary handed to the caller's progress.
class Progress : public ceres::IterationCallback {
 public:
  Progress(const TrustRegionOptions& options, const ParameterMap& map, const double* x, const std::vector<double>& start)
      : options_(options), map_(map), x_(x), values_(start) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    if (options_.on_iteration) {
      FromCoordinates(map_, x_, values_);
      // A trial step at which the residuals could not be computed has no sum.
      const double sum = s.step_is_valid ? 2 * s.cost : std::numeric_limits<double>::quiet_NaN();
      options_.on_iteration({s.iteration, sum, s.step_is_successful || s.iteration == 0, s.trust_region_radius, values_});
    }
    return ceres::SOLVER_CONTINUE;
  }

 private:
  const TrustRegionOptions& options_;
  const ParameterMap& map_;
  const double* x_;
  std::vector<double> values_;
};

ceres::Solver::Options SolverOptions(const TrustRegionOptions& o) {
  ceres::Solver::Options s;
  s.minimizer_type = ceres::TRUST_REGION;
  s.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  s.linear_solver_type = ceres::DENSE_QR;
  s.use_nonmonotonic_steps = false;  // a step that raises the sum is never taken
  s.max_num_iterations = o.max_iterations;
  s.max_num_consecutive_invalid_steps = kInvalidStepsAllowed;
  s.function_tolerance = o.function_tolerance;
  s.parameter_tolerance = o.parameter_tolerance;
  s.gradient_tolerance = o.gradient_tolerance;
  s.num_threads = 1;  // one residual block: the primitives run the points on their own threads
  s.update_state_every_iteration = true;
  s.logging_type = ceres::SILENT;
  s.minimizer_progress_to_stdout = false;
  return s;
}

// The region of x: the bounds of the model file.
void SetBounds(ceres::Problem& problem, double* x, const ParameterMap& map) {
  for (size_t i = 0; i < map.size(); ++i) {
    const int j = static_cast<int>(i);
    if (std::isfinite(map.lower[i])) problem.SetParameterLowerBound(x, j, map.lower[i]);
    if (std::isfinite(map.upper[i])) problem.SetParameterUpperBound(x, j, map.upper[i]);
  }
}

}  // namespace

TrustRegionResult FitTrustRegion(ModelPrimitives& primitives, const LeastSquaresProblem& lsq,
                                 const std::vector<Point>& points, const TrustRegionOptions& options) {
  FLAGS_minloglevel = google::GLOG_FATAL;  // the outcomes are reported from the summary
  const size_t n = lsq.map.size(), m = lsq.observations.size();
  Residuals residuals(primitives, lsq);
  std::vector<double> x = ToCoordinates(lsq.map, lsq.start);
  std::vector<double> r(m);
  if (!residuals.Evaluate(x.data(), r.data(), nullptr)) {
    const std::vector<int> lines = residuals.UnsolvedLines(points);
    if (lines.empty()) Fail("at the starting values an output is not a finite number at a fitted point");
    Fail(fmt::format("at the starting values the module cannot solve {} fitted point{} (data line{} {}): check the "
                     "data, start nearer the solution, or mark {} N",
                     lines.size(), lines.size() == 1 ? "" : "s", lines.size() == 1 ? "" : "s", fmt::join(lines, ", "),
                     lines.size() == 1 ? "it" : "them"));
  }

  ceres::Problem::Options po;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  ResidualBlock block(residuals, static_cast<int>(m), static_cast<int>(n));
  problem.AddResidualBlock(&block, nullptr, x.data());
  SetBounds(problem, x.data(), lsq.map);
  ceres::Solver::Options so = SolverOptions(options);
  Progress progress(options, lsq.map, x.data(), lsq.start);
  so.callbacks.push_back(&progress);
  ceres::Solver::Summary summary;
  ceres::Solve(so, &problem, &summary);

  TrustRegionResult result;
  result.converged = summary.termination_type == ceres::CONVERGENCE;
  result.stop = summary.message;
  result.accepted = std::max(0, summary.num_successful_steps - 1);  // Ceres counts the start as a step
  result.refused = summary.num_unsuccessful_steps;
  result.iterations = result.accepted + result.refused;
  result.initial_ss = 2 * summary.initial_cost;
  result.final_ss = 2 * summary.final_cost;

  // The end: solved again at the final x (Ceres's last trial may have been refused).
  if (!residuals.Evaluate(x.data(), r.data(), nullptr))
    Fail("the fitted points cannot be solved at the values where the fit ended");
  result.values = primitives.Values();
  ComputeCovariance(residuals, lsq, x, result);
  TieGradients(primitives, lsq, result);
  result.solves = residuals.solves;
  result.derivative_passes = residuals.derivative_passes;
  return result;
}

}  // namespace qcli
