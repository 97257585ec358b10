/*
 * Turns a model file and its data points into the least-squares problem and converts adjustable
 * parameters between their values and the fit's coordinates. MakeProblem builds the parameter map
 * and lists one observation per replicate at each Y point. ToCoordinates and FromCoordinates are
 * inverses through the map, and ValueByCoordinate supplies the chain-rule factor that residuals
 * and covariance multiply by.
 */
#include "fit/problem.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "read/weights.h"

namespace qcli {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

ParameterMap MakeMap(const ModelFile& model) {
  ParameterMap map;
  for (size_t p = 0; p < model.parameters.size(); ++p) {
    const ParameterSpec& ps = model.parameters[p];
    if (!ps.adjustable) continue;
    map.index.push_back(p);
    map.log10.push_back(ps.log10);
    // Bounds are divided by the same scale as the value, so they stay in coordinate units: a start
    // of 250 with upper bound 1000 gives x = 1 and upper = 4.
    const double scale = ps.log10 || ps.value == 0 ? 1.0 : std::fabs(ps.value);
    map.scale.push_back(scale);
    // On the log10 scale a bound of 0 or below bounds nothing.
    const double lower = !ps.log10 ? ps.lower : ps.lower > 0 ? std::log10(ps.lower) : -kInfinity;
    map.lower.push_back(lower / scale);
    map.upper.push_back((ps.log10 ? std::log10(ps.upper) : ps.upper) / scale);
  }
  return map;
}

}  // namespace

LeastSquaresProblem MakeProblem(const ModelFile& model, const std::vector<Point>& points) {
  LeastSquaresProblem problem;
  problem.map = MakeMap(model);
  for (const ParameterSpec& ps : model.parameters) problem.start.push_back(ps.value);
  for (size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    // Only points marked Y contribute observations.
    if (p.use != 'Y') continue;
    bool observed = false;
    for (size_t o = 0; o < model.outputs.size(); ++o) {
      const double root_weight =
          static_cast<double>(std::sqrt(ObservationWeight(p, o, model.settings.weight_exponent)));
      // Each replicate reading becomes its own observation, all sharing the output's weight.
      for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r)
        problem.observations.push_back({k, o, p.obs[o][r], root_weight});
      observed = observed || p.count[o] > 0;
    }
    // A Y point with no readings is left out of fitted_points, so a trial need not solve it.
    if (observed) problem.fitted_points.push_back(k);
  }
  return problem;
}

std::vector<double> ToCoordinates(const ParameterMap& map, const std::vector<double>& values) {
  std::vector<double> x;
  for (size_t i = 0; i < map.size(); ++i) {
    const double v = values[map.index[i]];
    x.push_back((map.log10[i] ? std::log10(v) : v) / map.scale[i]);
  }
  return x;
}

void FromCoordinates(const ParameterMap& map, const double* x, std::vector<double>& values) {
  for (size_t i = 0; i < map.size(); ++i) {
    const double v = x[i] * map.scale[i];
    values[map.index[i]] = map.log10[i] ? std::pow(10.0, v) : v;
  }
}

bool Representable(const ParameterMap& map, const std::vector<double>& values) {
  for (size_t i = 0; i < map.size(); ++i) {
    const double v = values[map.index[i]];
    // The comparison with the smallest normal double rejects zero, negatives and subnormals, which
    // 10^x would produce only by underflow.
    if (!std::isfinite(v) || (map.log10[i] && !(v >= std::numeric_limits<double>::min()))) return false;
  }
  return true;
}

double ValueByCoordinate(const ParameterMap& map, size_t i, double value) {
  // With v = 10^(scale x), dv/dx = scale ln10 v: at scale 1 and v = 100, that is about 230.3.
  return map.log10[i] ? map.scale[i] * value * std::numbers::ln10 : map.scale[i];
}

}  // namespace qcli
