#include "results/plot_axis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qcli {
namespace {

// Relative spread of a column: (max - min) / max(|max|, |min|).
double Spread(const std::vector<double>& v) {
  if (v.empty()) return 0;
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  double scale = std::max(std::fabs(*lo), std::fabs(*hi));
  return scale > 0 ? (*hi - *lo) / scale : 0;
}

PlotAxis SpeciesAxis(const ModelFile& model, const std::vector<Point>& points, size_t s) {
  PlotAxis axis{model.species[s].column, fmt::format("D{}, datum of species '{}'", s + 1, model.species[s].label), {}};
  for (const Point& p : points) axis.values.push_back(p.data[s]);
  return axis;
}

PlotAxis ConditionAxis(const ModelFile& model, const std::vector<Point>& points, size_t n) {
  PlotAxis axis{model.conditions[n].column, fmt::format("P{}, condition '{}'", n + 1, model.conditions[n].label), {}};
  for (const Point& p : points) axis.values.push_back(p.conditions[n]);
  return axis;
}

// The column that [plot] x names.
PlotAxis NamedAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points,
                   const std::vector<double>& plot_column) {
  const int i = ColumnIndex(data.header, model.plot_x);
  for (size_t s = 0; s < model.species.size(); ++s)
    if (data.species_index[s] == i) return SpeciesAxis(model, points, s);
  for (size_t n = 0; n < model.conditions.size(); ++n)
    if (data.condition_index[n] == i) return ConditionAxis(model, points, n);
  return PlotAxis{model.plot_x, "", plot_column};
}

}  // namespace

PlotAxis ChoosePlotAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points,
                        const std::vector<double>& plot_column) {
  if (!model.plot_x.empty()) return NamedAxis(model, data, points, plot_column);
  PlotAxis axis;
  double best = -1;
  for (size_t s = 0; s < model.species.size(); ++s) {
    if (data.species_index[s] < 0) continue;
    PlotAxis candidate = SpeciesAxis(model, points, s);
    if (double sp = Spread(candidate.values); sp > best) best = sp, axis = candidate;
  }
  for (size_t n = 0; n < model.conditions.size(); ++n) {
    PlotAxis candidate = ConditionAxis(model, points, n);
    if (double sp = Spread(candidate.values); sp > best) best = sp, axis = candidate;
  }
  if (best < 0) {
    axis.name = "point";
    axis.description = "point number";
    for (size_t k = 0; k < points.size(); ++k) axis.values.push_back(static_cast<double>(k + 1));
  }
  return axis;
}

std::vector<std::vector<size_t>> PlotSeries(const std::vector<double>& x, const std::vector<Point>& points) {
  std::vector<std::vector<size_t>> series;
  std::vector<size_t> current;
  int direction = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    if (points[k].use != 'Y' && points[k].use != 'N') continue;
    if (!current.empty()) {
      double step = x[k] - x[current.back()];
      int d = step > 0 ? 1 : step < 0 ? -1 : 0;
      if (direction != 0 && d != 0 && d != direction) {
        series.push_back(current);
        current.clear();
        direction = 0;
      } else if (d != 0) {
        direction = d;
      }
    }
    current.push_back(k);
  }
  if (!current.empty()) series.push_back(current);
  // Points in no particular order: one series sorted by x.
  if (series.size() > 1 && series.size() * 3 > points.size()) {
    std::vector<size_t> all;
    for (auto& s : series) all.insert(all.end(), s.begin(), s.end());
    series = {all};
  }
  for (auto& s : series) std::stable_sort(s.begin(), s.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
  return series;
}

}  // namespace qcli
