#include "fit/residuals.h"

#include <algorithm>
#include <cmath>

namespace qcli {
namespace {

// A trial step that moves a parameter on the log10 scale by more than this many decades from the
// last accepted values is refused (the region shrinks) without a solve. The linear model of the
// outputs in log K can call for steps of hundreds of decades from a poor start, to where the
// constant no longer matters (K = 1e-66) and the fit is stranded on a plateau; a factor of 100
// per step still reaches any constant in a few steps.
constexpr double kDecadesPerStep = 2;
// Likewise a trial step that moves a linear coordinate by more than this many times the larger
// of 1 and its last accepted value (each coordinate starts near 1). The linear model can call for
// a step to where a parameter no longer matters: y = b1 (1 - exp(-b2 x)) from b = 1, 1 asks for
// b2 = 84, where exp(-b2 x) vanishes at every x of the data and the fit would end on that plateau,
// its gradient by b2 zero. Fifty times is still far enough for a fit that must move a value by
// orders of magnitude to get there in a few steps.
constexpr double kTimesPerStep = 50;
// From the last accepted values, a trial step at least this fraction as long as one at which a
// fitted point could not be solved is refused without a solve. Ceres shrinks a refused step
// slowly while its region is wide (the Levenberg-Marquardt step barely changes until the damping
// approaches the curvature), and a solve whose points cannot be solved is the dearest of all: the
// module's full solve is tried at every such point.
constexpr double kShorterThanUnsolvable = 0.5;

}  // namespace

Residuals::Residuals(ModelPrimitives& primitives, const LeastSquaresProblem& problem)
    : primitives_(primitives), problem_(problem), values_(problem.start), needed_(primitives.points(), 0) {
  for (size_t k : problem.fitted_points) needed_[k] = 1;
}

bool Residuals::Evaluate(const double* x, double* residuals, double* jacobian) {
  if (!SolveAt(x)) return false;
  const size_t n = problem_.map.size();
  const size_t width = primitives_.outputs();
  for (size_t i = 0; i < problem_.observations.size(); ++i) {
    const Observation& ob = problem_.observations[i];
    residuals[i] = ob.root_weight * (outputs_[ob.point * width + ob.output] - ob.observed);
    if (!std::isfinite(residuals[i])) return false;
  }
  if (jacobian == nullptr) return true;
  if (!std::equal(x, x + n, anchor_.begin(), anchor_.end())) {
    anchor_.assign(x, x + n);
    unsolvable_step_ = std::numeric_limits<double>::infinity();
  }
  if (!have_derivatives_) {
    primitives_.Derivatives(derivatives_);
    ++derivative_passes;
    have_derivatives_ = true;
  }
  // dr/dx = sqrt(w) (d output / d value) (d value / d x)
  for (size_t i = 0; i < problem_.observations.size(); ++i) {
    const Observation& ob = problem_.observations[i];
    const double* d = &derivatives_[(ob.point * width + ob.output) * primitives_.parameters()];
    for (size_t j = 0; j < n; ++j) {
      const size_t p = problem_.map.index[j];
      jacobian[i * n + j] = ob.root_weight * d[p] * ValueByCoordinate(problem_.map, j, values_[p]);
    }
  }
  return true;
}

std::vector<int> Residuals::UnsolvedLines(const std::vector<Point>& points) const {
  std::vector<int> lines;
  const std::vector<bool> solved = primitives_.Solved();
  for (size_t k : problem_.fitted_points)
    if (!solved[k]) lines.push_back(points[k].line);
  return lines;
}

// Sets the values of x and solves every point, unless x is where the last solve was, or the trial
// is refused (the last solution then stays). The first solve, at the start, solves every point,
// so that the report can name each fitted point left unsolved; every later one is a trial that
// ends at the first such point.
bool Residuals::SolveAt(const double* x) {
  const size_t n = problem_.map.size();
  if (have_solution_ && std::equal(x, x + n, solved_x_.begin())) return solution_usable_;
  std::vector<double> trial = values_;
  FromCoordinates(problem_.map, x, trial);
  if (!Representable(problem_.map, trial) || !WithinReach(x)) return false;
  const double step = StepLength(x);
  if (step >= kShorterThanUnsolvable * unsolvable_step_) return false;

  values_ = std::move(trial);
  primitives_.Set(values_);
  if (have_solution_) {
    solution_usable_ = primitives_.TrySolve(needed_);
  } else {
    primitives_.Solve();
    const std::vector<bool> solved = primitives_.Solved();
    solution_usable_ = std::all_of(problem_.fitted_points.begin(), problem_.fitted_points.end(),
                                   [&](size_t k) { return static_cast<bool>(solved[k]); });
  }
  ++solves;
  solved_x_.assign(x, x + n);
  have_solution_ = true;
  have_derivatives_ = false;
  if (solution_usable_)
    outputs_ = primitives_.Outputs();
  else
    unsolvable_step_ = std::min(unsolvable_step_, step);
  return solution_usable_;
}

// The largest change of a coordinate from the last accepted x (0 before the first).
double Residuals::StepLength(const double* x) const {
  double longest = 0;
  for (size_t i = 0; i < anchor_.size(); ++i) longest = std::max(longest, std::fabs(x[i] - anchor_[i]));
  return longest;
}

// Whether every coordinate of x lies within a step's reach of the last accepted x: a log10
// parameter within kDecadesPerStep, any other within kTimesPerStep times max(1, |x|).
bool Residuals::WithinReach(const double* x) const {
  for (size_t i = 0; i < anchor_.size(); ++i) {
    const double change = std::fabs(x[i] - anchor_[i]);
    if (problem_.map.log10[i] ? change * problem_.map.scale[i] > kDecadesPerStep
                              : change > kTimesPerStep * std::max(1.0, std::fabs(anchor_[i])))
      return false;
  }
  return true;
}

ResidualBlock::ResidualBlock(Residuals& residuals, int observations, int coordinates) : residuals_(residuals) {
  set_num_residuals(observations);
  mutable_parameter_block_sizes()->push_back(coordinates);
}

bool ResidualBlock::Evaluate(double const* const* x, double* r, double** jacobians) const {
  return residuals_.Evaluate(x[0], r, jacobians != nullptr ? jacobians[0] : nullptr);
}

}  // namespace qcli
