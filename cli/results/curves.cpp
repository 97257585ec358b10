#include "results/curves.h"

#include <algorithm>
#include <cmath>

#include "base/limits.h"
#include "base/user_error.h"
#include "run/module_run.h"
#include "run/primitives.h"

namespace qcli {
namespace {

// The point at fraction t of the way from a to b (conditions and species data), not fitted.
Point Between(const Point& a, const Point& b, double t) {
  Point q;
  q.use = 'N';
  for (size_t n = 0; n < kMaxConditions; ++n) q.conditions[n] = a.conditions[n] + t * (b.conditions[n] - a.conditions[n]);
  for (size_t n = 0; n < kMaxSpecies; ++n) q.data[n] = a.data[n] + t * (b.data[n] - a.data[n]);
  return q;
}

// The interpolated points of every series, their x, and the range of each series among them.
struct DensePoints {
  std::vector<Point> points;
  std::vector<double> x;
  std::vector<std::pair<size_t, size_t>> ranges;
};

// The fraction of the way from a point at xa to one at xb of the j-th of `steps` points between
// them: even steps in x, or on a logarithmic axis even steps in log x (from 1/1000 of the way
// when the interval starts at x <= 0).
double Fraction(bool log, double xa, double xb, size_t j, size_t steps) {
  const double u = static_cast<double>(j) / static_cast<double>(steps);
  if (!log || j == 0 || !(xb > 0) || !(xb > xa)) return u;
  if (!(xa > 0)) return std::pow(10.0, -3.0 * (1 - u) * static_cast<double>(steps) / static_cast<double>(steps - 1));
  return (xa * std::pow(xb / xa, u) - xa) / (xb - xa);
}

DensePoints Interpolate(const PlotAxis& axis, const std::vector<std::vector<size_t>>& series,
                        const std::vector<Point>& points, size_t steps) {
  DensePoints dense;
  for (const auto& s : series) {
    const size_t first = dense.points.size();
    for (size_t i = 0; i < s.size(); ++i) {
      const bool last = i + 1 == s.size();
      const Point& a = points[s[i]];
      const Point& b = last ? a : points[s[i + 1]];
      const double xa = axis.values[s[i]], xb = last ? xa : axis.values[s[i + 1]];
      for (size_t j = 0; j < (last ? 1 : steps); ++j) {
        const double t = Fraction(axis.log, xa, xb, j, steps);
        dense.points.push_back(Between(a, b, t));
        dense.x.push_back(AxisValueAt(axis, dense.points.back(), xa + t * (xb - xa)));
      }
    }
    dense.ranges.emplace_back(first, dense.points.size());
  }
  return dense;
}

// The model with every parameter fixed at `values`.
ModelFile Fixed(const ModelFile& model, const std::vector<double>& values) {
  ModelFile fixed = model;
  for (size_t p = 0; p < fixed.parameters.size(); ++p) {
    fixed.parameters[p].value = values[p];
    fixed.parameters[p].adjustable = false;
  }
  return fixed;
}

// The interpolated points computed at `values`: by the module's own solve (Calcul_initial), or by
// the model primitives on the model it prepared. False when the module fails.
bool Compute(const ModelFile& fixed, std::vector<Point>& points, const std::vector<double>& values, Engine engine) {
  try {
    ModuleRun run(fixed, points);
    if (run.Initial() != 0) return false;
    std::vector<Point> computed = run.ReadPoints();
    if (engine == Engine::kTrustRegion) {
      ModelPrimitives primitives(fixed, points.size(), 0);
      primitives.Set(values);
      primitives.Solve();
      const std::vector<double> outputs = primitives.Outputs();
      const std::vector<bool> solved = primitives.Solved();
      for (size_t k = 0; k < computed.size(); ++k) {
        computed[k].solved = solved[k];
        for (size_t o = 0; o < fixed.outputs.size(); ++o) computed[k].computed[o] = outputs[k * fixed.outputs.size() + o];
      }
    }
    run.Release();
    points = std::move(computed);
  } catch (const UserError&) {
    return false;
  }
  return true;
}

}  // namespace

std::vector<Curve> SmoothCurves(const ModelFile& model, const PlotAxis& axis,
                                const std::vector<std::vector<size_t>>& series, const std::vector<Point>& points,
                                const std::vector<double>& values, Engine engine) {
  size_t intervals = 0;
  for (const auto& s : series) intervals += s.size() > 1 ? s.size() - 1 : 0;
  if (intervals == 0) return {};
  const size_t steps = std::min<size_t>(12, (kMaxPoints - series.size()) / intervals);
  if (steps < 2) return {};

  DensePoints dense = Interpolate(axis, series, points, steps);
  if (!Compute(Fixed(model, values), dense.points, values, engine)) return {};
  std::vector<Curve> curves;
  for (size_t i = 0; i < dense.ranges.size(); ++i)
    for (size_t o = 0; o < model.outputs.size(); ++o) {
      const auto [first, last] = dense.ranges[i];
      Curve c{o, i, {}};
      for (size_t k = first; k < last; ++k)
        if (dense.points[k].solved) c.xy.emplace_back(dense.x[k], dense.points[k].computed[o]);
      curves.push_back(c);
    }
  return curves;
}

}  // namespace qcli
