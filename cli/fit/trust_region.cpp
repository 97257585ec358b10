#include "fit/trust_region.h"

#include <ceres/ceres.h>
#include <fmt/format.h>
#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/user_error.h"

namespace qcli {
namespace {

// Ceres stops after this many steps in a row at which the residuals could not be computed (a
// fitted point unsolved); each such step shrinks the trust region by half.
constexpr int kInvalidStepsAllowed = 20;
// A trial step that moves a parameter on the log10 scale by more than this many decades from the
// last accepted values is refused (the region shrinks) without a solve. The linear model of the
// outputs in log K can call for steps of hundreds of decades from a poor start, to where the
// constant no longer matters (K = 1e-66) and the fit is stranded on a plateau; a factor of 100
// per step still reaches any constant in a few steps.
constexpr double kDecadesPerStep = 2;
// From the last accepted values, a trial step at least this fraction as long as one at which a
// fitted point could not be solved is refused without a solve. Ceres shrinks a refused step
// slowly while its region is wide (the Levenberg-Marquardt step barely changes until the damping
// approaches the curvature), and a solve whose points cannot be solved is the dearest of all: the
// module's full solve is tried at every such point.
constexpr double kShorterThanUnsolvable = 0.5;
// Relative step of the central differences that give a tie's gradient: the ties are the
// module's formulas of the other parameters, mostly linear, for which the difference is exact to
// rounding (about 1e-16 / 1e-6 relative).
constexpr double kTieStep = 1e-6;

// The residuals r = sqrt(w) (computed - observed) and their Jacobian by x through the
// primitives. The solution at the last x is kept, so that the Jacobian at the point whose
// residuals were just computed costs only the derivatives.
class Residuals {
 public:
  Residuals(ModelPrimitives& primitives, const LeastSquaresProblem& problem)
      : primitives_(primitives), problem_(problem), values_(problem.start) {}

  // False when a fitted point could not be solved at x, or an output is not a finite number.
  bool Evaluate(const double* x, double* residuals, double* jacobian) {
    if (!SolveAt(x)) return false;
    const size_t n = problem_.map.size();
    for (size_t i = 0; i < problem_.observations.size(); ++i) {
      const Observation& ob = problem_.observations[i];
      residuals[i] = ob.root_weight * (outputs_[ob.point * primitives_.outputs() + ob.output] - ob.observed);
      if (!std::isfinite(residuals[i])) return false;
    }
    if (jacobian == nullptr) return true;
    if (!std::equal(x, x + n, anchor_.begin(), anchor_.end())) {
      anchor_.assign(x, x + n);  // Ceres asks for the Jacobian at the start and at every accepted step
      unsolvable_step_ = std::numeric_limits<double>::infinity();
    }
    if (!have_derivatives_) {
      primitives_.Derivatives(derivatives_);
      ++derivative_passes;
      have_derivatives_ = true;
    }
    for (size_t i = 0; i < problem_.observations.size(); ++i) {
      const Observation& ob = problem_.observations[i];
      const double* d = &derivatives_[(ob.point * primitives_.outputs() + ob.output) * primitives_.parameters()];
      for (size_t j = 0; j < n; ++j) {
        const size_t p = problem_.map.index[j];
        jacobian[i * n + j] = ob.root_weight * d[p] * ValueByCoordinate(problem_.map, j, values_[p]);
      }
    }
    return true;
  }

  // The fitted points unsolved at the last solve, by their data lines.
  std::vector<int> UnsolvedLines(const std::vector<Point>& points) const {
    std::vector<int> lines;
    const std::vector<bool> solved = primitives_.Solved();
    for (size_t k : problem_.fitted_points)
      if (!solved[k]) lines.push_back(points[k].line);
    return lines;
  }

  int solves = 0, derivative_passes = 0;

 private:
  // Sets the values of x and solves every point, unless x is where the last solve was.
  bool SolveAt(const double* x) {
    const size_t n = problem_.map.size();
    if (have_solution_ && std::equal(x, x + n, solved_x_.begin())) return solution_usable_;
    std::vector<double> trial = values_;
    FromCoordinates(problem_.map, x, trial);
    if (!Representable(problem_.map, trial) || !WithinDecades(x)) return false;  // the last solution stays
    const double step = StepLength(x);
    if (step >= kShorterThanUnsolvable * unsolvable_step_) return false;
    values_ = std::move(trial);
    primitives_.Set(values_);
    primitives_.Solve();
    ++solves;
    solved_x_.assign(x, x + n);
    have_solution_ = true;
    have_derivatives_ = false;
    const std::vector<bool> solved = primitives_.Solved();
    solution_usable_ = std::all_of(problem_.fitted_points.begin(), problem_.fitted_points.end(),
                                   [&](size_t k) { return static_cast<bool>(solved[k]); });
    if (solution_usable_) outputs_ = primitives_.Outputs();
    if (!solution_usable_) unsolvable_step_ = std::min(unsolvable_step_, step);
    return solution_usable_;
  }

  // The largest change of a coordinate from the last accepted x (0 before the first).
  double StepLength(const double* x) const {
    double longest = 0;
    for (size_t i = 0; i < anchor_.size(); ++i) longest = std::max(longest, std::fabs(x[i] - anchor_[i]));
    return longest;
  }

  // Whether no log10 parameter of x lies more than kDecadesPerStep from the last accepted x.
  bool WithinDecades(const double* x) const {
    for (size_t i = 0; i < anchor_.size(); ++i)
      if (problem_.map.log10[i] && std::fabs(x[i] - anchor_[i]) * problem_.map.scale[i] > kDecadesPerStep) return false;
    return true;
  }

  ModelPrimitives& primitives_;
  const LeastSquaresProblem& problem_;
  std::vector<double> anchor_;  // x of the last accepted step
  double unsolvable_step_ = std::numeric_limits<double>::infinity();  // shortest unsolvable step from it
  std::vector<double> values_;  // every parameter, the adjustable ones from the last x
  std::vector<double> solved_x_, outputs_, derivatives_;
  bool have_solution_ = false, solution_usable_ = false, have_derivatives_ = false;
};

// The residuals as one Ceres cost function of one parameter block, x.
class ResidualBlock : public ceres::CostFunction {
 public:
  ResidualBlock(Residuals& residuals, int observations, int coordinates) : residuals_(residuals) {
    set_num_residuals(observations);
    mutable_parameter_block_sizes()->push_back(coordinates);
  }
  bool Evaluate(double const* const* x, double* r, double** jacobians) const override {
    return residuals_.Evaluate(x[0], r, jacobians != nullptr ? jacobians[0] : nullptr);
  }

 private:
  Residuals& residuals_;
};

// Each iteration's summary handed to the caller's progress.
class Progress : public ceres::IterationCallback {
 public:
  Progress(const TrustRegionOptions& options, const ParameterMap& map, const double* x, ModelPrimitives& primitives,
           const std::vector<double>& start)
      : options_(options), map_(map), x_(x), primitives_(primitives), values_(start) {}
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
  ModelPrimitives& primitives_;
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

// x = x0 + S delta with S the diagonal of `scale`: the covariance is then computed from the
// Jacobian with its columns scaled to unit length, so that its rank is judged independently of
// the units of the parameters, and returned in x.
class ColumnScaling : public ceres::Manifold {
 public:
  explicit ColumnScaling(std::vector<double> scale) : scale_(std::move(scale)) {}
  int AmbientSize() const override { return static_cast<int>(scale_.size()); }
  int TangentSize() const override { return static_cast<int>(scale_.size()); }
  bool Plus(const double* x, const double* delta, double* out) const override {
    for (size_t i = 0; i < scale_.size(); ++i) out[i] = x[i] + scale_[i] * delta[i];
    return true;
  }
  bool PlusJacobian(const double*, double* jacobian) const override {
    Diagonal(jacobian, false);
    return true;
  }
  bool Minus(const double* y, const double* x, double* out) const override {
    for (size_t i = 0; i < scale_.size(); ++i) out[i] = (y[i] - x[i]) / scale_[i];
    return true;
  }
  bool MinusJacobian(const double*, double* jacobian) const override {
    Diagonal(jacobian, true);
    return true;
  }

 private:
  void Diagonal(double* m, bool inverse) const {
    const size_t n = scale_.size();
    std::fill(m, m + n * n, 0.0);
    for (size_t i = 0; i < n; ++i) m[i * n + i] = inverse ? 1 / scale_[i] : scale_[i];
  }
  std::vector<double> scale_;
};

// 1 / (length of each column of the Jacobian at x); 1 for a column of zeros.
std::vector<double> ColumnScales(Residuals& residuals, const double* x, size_t observations, size_t n) {
  std::vector<double> r(observations), jacobian(observations * n);
  std::vector<double> scale(n, 1.0);
  if (!residuals.Evaluate(x, r.data(), jacobian.data())) return scale;
  for (size_t j = 0; j < n; ++j) {
    double sum = 0;
    for (size_t i = 0; i < observations; ++i) sum += jacobian[i * n + j] * jacobian[i * n + j];
    if (sum > 0) scale[j] = 1 / std::sqrt(sum);
  }
  return scale;
}

// (J^T W J)^-1 at x by Ceres's dense SVD, which refuses a Jacobian whose scaled columns are
// dependent (reciprocal condition number of J^T J below 1e-14).
void ComputeCovariance(Residuals& residuals, const LeastSquaresProblem& lsq, std::vector<double>& x,
                       TrustRegionResult& result) {
  const size_t n = lsq.map.size();
  const size_t m = lsq.observations.size();
  ceres::Problem::Options po;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  po.manifold_ownership = ceres::TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  ResidualBlock block(residuals, static_cast<int>(m), static_cast<int>(n));
  problem.AddResidualBlock(&block, nullptr, x.data());
  problem.SetManifold(x.data(), new ColumnScaling(ColumnScales(residuals, x.data(), m, n)));

  ceres::Covariance::Options co;
  co.algorithm_type = ceres::DENSE_SVD;
  co.null_space_rank = 0;
  co.num_threads = 1;
  ceres::Covariance covariance(co);
  std::vector<double> c(n * n);
  if (!covariance.Compute(std::vector<const double*>{x.data()}, &problem) ||
      !covariance.GetCovarianceBlock(x.data(), x.data(), c.data())) {
    result.covariance_note =
        "The Jacobian of the fitted observations is rank deficient at the end: some adjustable parameters (or "
        "combinations of them) are not determined by the data, and no standard errors are given.";
    return;
  }
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      c[i * n + j] *= ValueByCoordinate(lsq.map, i, result.values[lsq.map.index[i]]) *
                      ValueByCoordinate(lsq.map, j, result.values[lsq.map.index[j]]);
  result.covariance = std::move(c);
}

// The gradient of every tied parameter by the adjustable values, by central differences of the
// values the module applies; the values of the end are set again afterwards.
void TieGradients(ModelPrimitives& primitives, const LeastSquaresProblem& lsq, TrustRegionResult& result) {
  const std::vector<double> end = result.values;
  result.tie_gradients.assign(end.size(), {});
  std::vector<size_t> tied;
  for (size_t p = 0; p < end.size(); ++p)
    if (std::find(lsq.map.index.begin(), lsq.map.index.end(), p) == lsq.map.index.end()) tied.push_back(p);
  for (size_t j = 0; j < lsq.map.size(); ++j) {
    const size_t a = lsq.map.index[j];
    const double h = kTieStep * std::max(std::fabs(end[a]), 1e-3);
    std::vector<double> v = end;
    v[a] = end[a] + h;
    primitives.Set(v);
    const std::vector<double> up = primitives.Values();
    v[a] = end[a] - h;
    primitives.Set(v);
    const std::vector<double> down = primitives.Values();
    for (size_t p : tied) {
      const double g = (up[p] - down[p]) / (2 * h);
      if (g == 0 && result.tie_gradients[p].empty()) continue;
      result.tie_gradients[p].resize(lsq.map.size(), 0.0);
      result.tie_gradients[p][j] = g;
    }
  }
  primitives.Set(end);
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
  Progress progress(options, lsq.map, x.data(), primitives, lsq.start);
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
