/*
 * Builds the report's warnings from the final fit. For each species it evaluates the total formula
 * at every point, using the final parameter values, and collects the points where the module would
 * take that total as zero. For the plot it collects the points whose x value cannot be drawn.
 * Every warning keeps the full list of data lines, but its text names at most eight of them
 * through LineList. DataOf supplies the species data that a total reads.
 */
#include "results/warnings.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace qcli {
namespace {

// The module's threshold of zero.
constexpr double kTiny = 1e-200;

// At most this many lines are named in a warning's text (the JSON lists them all).
constexpr size_t kLinesShown = 8;

// "line 2 (-0.0005), line 3 (-0.0003) and 4 more"; `values` may be empty.
std::string LineList(const std::vector<int>& lines, const std::vector<double>& values) {
  std::vector<std::string> items;
  // `values` is indexed alongside `lines`, so when it is not empty it must be at least as long.
  // With 10 lines, 8 items are built and " and 2 more" is appended.
  for (size_t i = 0; i < lines.size() && i < kLinesShown; ++i)
    items.push_back(values.empty() ? fmt::format("{}", lines[i])
                                   : fmt::format("line {} ({:.6g})", lines[i], values[i]));
  std::string text = fmt::format("{}", fmt::join(items, ", "));
  if (lines.size() > kLinesShown) text += fmt::format(" and {} more", lines.size() - kLinesShown);
  return text;
}

// The species data a point's total reads: as read from the data file (the module zeroes data at
// or below 1e-200 in the points it writes back), but a searched datum as the module found it.
std::array<double, kMaxSpecies> DataOf(const Point& input, const Point& final_point) {
  std::array<double, kMaxSpecies> d = input.data;
  // Only a positive h, a species counted from 1, replaces an entry; index h - 1 converts it to the
  // array's 0-based position.
  if (const int h = DatumSpecies(input.use); h > 0)
    d[static_cast<size_t>(h - 1)] = final_point.data[static_cast<size_t>(h - 1)];
  return d;
}

}  // namespace

std::vector<FitWarning> TotalWarnings(const ModelFile& model, const std::vector<Point>& input,
                                      const std::vector<Point>& points, const std::vector<double>& values) {
  std::vector<FitWarning> warnings;
  for (size_t s = 0; s < model.species.size(); ++s) {
    const SpeciesSpec& species = model.species[s];
    // A total that this compiler rejects gets no warning at all; the loop moves on to the next
    // species.
    const FormulaCompilation c = CompilePointFormula(species.total, "ADP");
    if (!c.error.empty()) continue;
    FitWarning w{"total", species.label, {}, ""};
    std::vector<double> totals;
    bool all_negative = true;
    // Pairs `input[k]` with `points[k]` by index and stops at the shorter vector.
    for (size_t k = 0; k < input.size() && k < points.size(); ++k) {
      const std::array<double, kMaxSpecies> d = DataOf(input[k], points[k]);
      const double total = EvaluatePointFormula(c.formula, {values, d, input[k].conditions, {}}, FormulaGuards::kModule);
      // Keeps a total below 0 or in (0, 1e-200]. A total of exactly 0, a larger positive total and
      // a NaN (both comparisons false) are skipped. For example, 1e-250 is kept.
      if (!(total < 0) && !(total > 0 && total <= kTiny)) continue;
      w.lines.push_back(input[k].line);
      totals.push_back(total);
      // Stays true only if every kept total is below zero; it chooses between the two wordings of
      // the text.
      all_negative &= total < 0;
    }
    // A species with no kept point produces no warning.
    if (w.lines.empty()) continue;
    w.text = fmt::format(
        "the total of species '{}' «{}» is {} at {} point{}: {}; the module takes such a total as 0, "
        "so the species is absent there",
        species.label, species.total, all_negative ? "negative" : "negative or at most 1e-200", w.lines.size(),
        w.lines.size() == 1 ? "" : "s", LineList(w.lines, totals));
    warnings.push_back(w);
  }
  return warnings;
}

std::vector<FitWarning> PlotWarnings(const PlotAxis& axis, const std::vector<Point>& points) {
  FitWarning no_value{"plot", "", {}, ""}, not_positive{"plot", "", {}, ""};
  // `axis.values` is read at each point's index, so it must hold one value per point.
  for (size_t k = 0; k < points.size(); ++k) {
    const double x = axis.values[k];
    // An undrawable point goes to `no_value` when x is not finite, and to `not_positive`
    // otherwise.
    if (Drawable(axis, x)) continue;
    (std::isfinite(x) ? not_positive : no_value).lines.push_back(points[k].line);
  }
  std::vector<FitWarning> warnings;
  // Each group is emitted only when it has lines, so the result holds at most two warnings.
  if (!no_value.lines.empty()) {
    // Both "point{}" and "line{}" take their plural from the same count.
    no_value.text = fmt::format("fit.svg: x = '{}' has no finite value at {} point{}, not drawn: line{} {}", axis.name,
                                no_value.lines.size(), no_value.lines.size() == 1 ? "" : "s",
                                no_value.lines.size() == 1 ? "" : "s", LineList(no_value.lines, {}));
    warnings.push_back(no_value);
  }
  if (!not_positive.lines.empty()) {
    not_positive.text = fmt::format(
        "fit.svg: the x axis is logarithmic, and x ({}) is 0 or negative at {} point{}, not drawn: line{} {}",
        axis.name, not_positive.lines.size(), not_positive.lines.size() == 1 ? "" : "s",
        not_positive.lines.size() == 1 ? "" : "s", LineList(not_positive.lines, {}));
    warnings.push_back(not_positive);
  }
  return warnings;
}

}  // namespace qcli
