/*
 * Builds the plot's x axis and splits the points into series along it. ChoosePlotAxis either
 * follows the model's [plot] x (a species datum, a condition, a formula or a given column) or
 * picks the datum or condition with the largest relative spread. AxisValueAt recomputes the axis
 * at any point, and FormulaAxis uses it for its own values. PlotSeries groups the Y and N points
 * wherever x turns back, then sorts each group by x.
 */
#include "results/plot_axis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

namespace qcli {
namespace {

// Relative spread of a column: (max - min) / max(|max|, |min|).
double Spread(const std::vector<double>& v) {
  // For example, values from 2 to 10 give (10 - 2) / 10 = 0.8. An all-zero column gives 0.
  if (v.empty()) return 0;
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  double scale = std::max(std::fabs(*lo), std::fabs(*hi));
  return scale > 0 ? (*hi - *lo) / scale : 0;
}

PlotAxis NewAxis(std::string name, std::string description) {
  PlotAxis axis;
  axis.name = std::move(name);
  axis.description = std::move(description);
  return axis;
}

PlotAxis SpeciesAxis(const ModelFile& model, const std::vector<Point>& points, size_t s) {
  PlotAxis axis =
      NewAxis(model.species[s].column, fmt::format("D{}, datum of species '{}'", s + 1, model.species[s].label));
  axis.source.kind = PlotX::Kind::kSpecies;
  axis.source.index = s;
  // Reads species data from the final points, not the data set.
  for (const Point& p : points) axis.values.push_back(p.data[s]);
  return axis;
}

PlotAxis ConditionAxis(const ModelFile& model, const std::vector<Point>& points, size_t n) {
  PlotAxis axis =
      NewAxis(model.conditions[n].column, fmt::format("P{}, condition '{}'", n + 1, model.conditions[n].label));
  axis.source.kind = PlotX::Kind::kCondition;
  axis.source.index = n;
  for (const Point& p : points) axis.values.push_back(p.conditions[n]);
  return axis;
}

// A formula's text with each name of a datum or condition replaced by its column:
// "D2/D1" reads "guest_total/host_total".
std::string WithColumns(const ModelFile& model, const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // D or P starts a reference only at the start of the text or after a character that is not
    // alphanumeric, '.' or '_', so "xD2" stays as written.
    const bool starts = (c == 'D' || c == 'P') && (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                                               text[i - 1] == '.' || text[i - 1] == '_'));
    size_t j = i + 1;
    while (starts && j < text.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // A letter with no digits after it, or any other character, is copied as is.
    if (j == i + 1) {
      out += c;
      continue;
    }
    // For example, "D2" gives k = 1. An index out of range keeps the original text below.
    const size_t k = static_cast<size_t>(std::stoi(text.substr(i + 1, j - i - 1)) - 1);
    if (c == 'D' && k < model.species.size())
      out += model.species[k].column;
    else if (c == 'P' && k < model.conditions.size())
      out += model.conditions[k].column;
    else
      out += text.substr(i, j - i);
    // The loop's ++i then resumes just past the digits.
    i = j - 1;
  }
  return out;
}

PlotAxis FormulaAxis(const ModelFile& model, const std::vector<Point>& points, const PlotX& plot_x) {
  PlotAxis axis = NewAxis(plot_x.formula.text, WithColumns(model, plot_x.formula.text));
  axis.source = plot_x;
  // A formula axis ignores the interpolated argument, so 0 is passed.
  for (const Point& p : points) axis.values.push_back(AxisValueAt(axis, p, 0));
  return axis;
}

// The axis that [plot] x names.
PlotAxis NamedAxis(const ModelFile& model, const std::vector<Point>& points, const PlotX& plot_x) {
  switch (plot_x.kind) {
    case PlotX::Kind::kSpecies: return SpeciesAxis(model, points, plot_x.index);
    case PlotX::Kind::kCondition: return ConditionAxis(model, points, plot_x.index);
    case PlotX::Kind::kFormula: return FormulaAxis(model, points, plot_x);
    default: {
      PlotAxis axis = NewAxis(model.plot_x, "");
      axis.source = plot_x;
      // Any other kind uses the column that plot_x carries, named by the model's [plot] x.
      axis.values = plot_x.column;
      return axis;
    }
  }
}

// The species datum or condition that varies most, else the point number.
PlotAxis ChosenAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points) {
  PlotAxis axis;
  double best = -1;
  for (size_t s = 0; s < model.species.size(); ++s) {
    // Species without a column in the data are skipped.
    if (data.species_index[s] < 0) continue;
    PlotAxis candidate = SpeciesAxis(model, points, s);
    // The strict > keeps the first of equal spreads, so species win ties with conditions.
    if (double sp = Spread(candidate.values); sp > best) best = sp, axis = candidate;
  }
  for (size_t n = 0; n < model.conditions.size(); ++n) {
    PlotAxis candidate = ConditionAxis(model, points, n);
    if (double sp = Spread(candidate.values); sp > best) best = sp, axis = candidate;
  }
  // Any examined column scores at least 0, so the point number is used only when no species is in
  // the data and there are no conditions.
  if (best < 0) {
    axis.name = "point";
    axis.description = "point number";
    for (size_t k = 0; k < points.size(); ++k) axis.values.push_back(static_cast<double>(k + 1));
  }
  return axis;
}

}  // namespace

PlotAxis ChoosePlotAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points,
                        const PlotX& plot_x) {
  PlotAxis axis =
      plot_x.kind == PlotX::Kind::kChosen ? ChosenAxis(model, data, points) : NamedAxis(model, points, plot_x);
  axis.label = model.plot_x_label;
  axis.log = model.plot_x_log;
  return axis;
}

double AxisValueAt(const PlotAxis& axis, const Point& p, double interpolated) {
  switch (axis.source.kind) {
    case PlotX::Kind::kSpecies: return p.data[axis.source.index];
    case PlotX::Kind::kCondition: return p.conditions[axis.source.index];
    case PlotX::Kind::kFormula:
      // Evaluated with no guards and no parameter or free values.
      return EvaluatePointFormula(axis.source.formula, {{}, p.data, p.conditions, {}}, FormulaGuards::kNone);
    default: return interpolated;
  }
}

bool Drawable(const PlotAxis& axis, double x) { return std::isfinite(x) && (!axis.log || x > 0); }

std::vector<std::vector<size_t>> PlotSeries(const std::vector<double>& x, const std::vector<Point>& points) {
  std::vector<std::vector<size_t>> series;
  std::vector<size_t> current;
  int direction = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    // Points whose use is neither Y nor N are left out of every series.
    if (points[k].use != 'Y' && points[k].use != 'N') continue;
    if (!current.empty()) {
      double step = x[k] - x[current.back()];
      int d = step > 0 ? 1 : step < 0 ? -1 : 0;
      // A change of direction closes the series, and the current point opens the next one. Zero
      // steps keep the direction. For example, x = 1, 2, 3, 2, 1 gives {0, 1, 2} and {3, 4}.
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
  // NaN x sorts after every number.
  auto key = [&](size_t k) { return std::isnan(x[k]) ? std::numeric_limits<double>::infinity() : x[k]; };
  // The stable sort keeps file order among equal x.
  for (auto& s : series) std::stable_sort(s.begin(), s.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  return series;
}

}  // namespace qcli
