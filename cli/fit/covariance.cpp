#include "fit/covariance.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>

namespace qcli {
namespace {

// Relative step of the central differences that give a tie's gradient: the ties are the
// module's formulas of the other parameters, mostly linear, for which the difference is exact to
// rounding (about 1e-16 / 1e-6 relative).
constexpr double kTieStep = 1e-6;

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

}  // namespace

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

}  // namespace qcli
