// species.csv (every species' free value and every named complex at every point) and
// speciation.svg (them against the plot's x axis, one line per titration, as fractions of a
// species' total, of that species and the complexes holding it, where [plot]
// speciation_fraction_of asks).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "read/csv.h"
#include "read/model_file.h"
#include "render/render.h"
#include "render/svg_parts.h"

namespace qcli {
namespace {

// The picture is 900 by 520 pixels, with a 600 by 400 plot area whose top left corner is at (80,
// 50); the legend takes the space to the right of the plot.
constexpr double kWidth = 900, kHeight = 520, kLeft = 80, kTop = 50, kPlotWidth = 600, kPlotHeight = 400;

std::string Cell(double v) { return std::isfinite(v) ? fmt::format("{}", v) : ""; }

// The value plotted for column c at point k: the value, or its fraction of the chosen total.
double Plotted(const Speciation& s, size_t k, size_t c) {
  // Values are stored point by point: column c of point k is at k * columns() + c, with the
  // species' free values first and then the complexes.
  const double v = s.values[k * s.columns() + c];
  if (s.totals.empty()) return v;
  // Without totals the raw value is plotted. A total that is not positive gives NaN, which the
  // plot skips; a value of 0.002 against a total of 0.01 plots as 0.2.
  return s.totals[k] > 0 ? v / s.totals[k] : std::nan("");
}

// As fractions of a species' total, only that species' free value and the complexes that hold it
// (whose formula names its free value) are drawn; otherwise everything.
bool Shown(const FitResult& fit, size_t c) {
  const Speciation& s = fit.speciation;
  const int of = fit.model->speciation_fraction_of;
  if (s.totals.empty()) return true;
  // speciation_fraction_of counts species from 1, so column c is species c + 1.
  if (c < s.species) return static_cast<int>(c + 1) == of;
  // Complex column c belongs to complex c - s.species of the model; a name of kind 'F' carrying
  // the chosen species' number marks that species' free value in its formula.
  for (auto [kind, n] : FormulaNames(fit.model->complexes[c - s.species].formula))
    if (kind == 'F' && n == of) return true;
  return false;
}

std::string Legend(const FitResult& fit) {
  const Speciation& s = fit.speciation;
  std::string out;
  const double x = kLeft + kPlotWidth + 20;
  // 400 / 18 truncates to 22 entries per legend column, and later entries start a new column 110
  // pixels to the right. Only shown entries advance the row, so hidden columns leave no gap.
  const size_t per_column = static_cast<size_t>((kPlotHeight) / 18);
  size_t row = 0;
  for (size_t c = 0; c < s.columns(); ++c) {
    if (!Shown(fit, c)) continue;
    const double lx = x + static_cast<double>(row / per_column) * 110;
    const double ly = kTop + 12 + static_cast<double>(row % per_column) * 18;
    ++row;
    // The colour follows the column index, not the legend row, so it matches the curve drawn for
    // the same column in SpeciationSvg.
    const char* colour = svg::kColours[c % 12];
    out += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" stroke-width=\"2\"{}/>\n",
                       lx, ly - 4, lx + 18, ly - 4, colour, c < s.species ? "" : " stroke-dasharray=\"6,3\"");
    out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">{}</text>\n", lx + 24, ly,
                       svg::Escape(s.labels[c].substr(0, 12)));
  }
  return out;
}

}  // namespace

std::string SpeciesCsv(const FitResult& fit) {
  const Speciation& s = fit.speciation;
  // The x column takes the axis name, or x when there is none. Free species get a "free " prefix,
  // and a total column is added only when fractions are plotted.
  std::vector<std::string> head{"line", "use", CsvField(fit.axis.name.empty() ? "x" : fit.axis.name)};
  for (size_t c = 0; c < s.columns(); ++c)
    head.push_back(CsvField(c < s.species ? "free " + s.labels[c] : s.labels[c]));
  if (!s.totals.empty()) head.push_back(CsvField("total " + s.fraction_of));
  std::string out = fmt::format("{}\n", fmt::join(head, ","));
  for (size_t k = 0; k < fit.points.size(); ++k) {
    std::vector<std::string> row{std::to_string(fit.points[k].line), std::string(1, fit.points[k].use),
                                 k < fit.axis.values.size() ? Cell(fit.axis.values[k]) : ""};
    for (size_t c = 0; c < s.columns(); ++c) row.push_back(Cell(s.values[k * s.columns() + c]));
    if (!s.totals.empty()) row.push_back(Cell(s.totals[k]));
    out += fmt::format("{}\n", fmt::join(row, ","));
  }
  return out;
}

std::string SpeciationSvg(const FitResult& fit) {
  const Speciation& s = fit.speciation;
  svg::Panel panel{kLeft, kTop, kPlotWidth, kPlotHeight, {}, {}, fit.axis.log};
  for (size_t k = 0; k < fit.points.size() && k < fit.axis.values.size(); ++k) {
    const double x = fit.axis.values[k];
    // Points without a usable x do not count toward the range. On a log axis, x must be positive
    // and the range is built in log10.
    if (!std::isfinite(x) || (fit.axis.log && !(x > 0))) continue;
    panel.x.Add(fit.axis.log ? std::log10(x) : x);
    for (size_t c = 0; c < s.columns(); ++c)
      if (Shown(fit, c)) panel.y.Add(Plotted(s, k, c));
  }
  // Zero is always included in the y range, so the axis starts at or below it.
  panel.y.Add(0);
  panel.x.Pad(0.02);
  panel.y.Pad(0.04);
  svg::AxisScale scale;
  std::string body = svg::Axes(panel, true, 6, scale);
  for (size_t c = 0; c < s.columns(); ++c) {
    if (!Shown(fit, c)) continue;
    const char* colour = svg::kColours[c % 12];
    // Each titration series, a list of point indexes, gets its own path, so separate titrations
    // are never joined.
    for (const std::vector<size_t>& series : fit.series) {
      std::string path;
      for (size_t k : series) {
        const double X = panel.X(fit.axis.values[k]), v = Plotted(s, k, c);
        // A skipped point does not break the path: the next usable point is joined to the previous
        // one by a straight segment.
        if (!std::isfinite(X) || !std::isfinite(v)) continue;
        path += fmt::format("{}{:.1f},{:.1f}", path.empty() ? "M" : " L", X, panel.Y(v));
        body += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\" fill=\"{}\"/>\n", X, panel.Y(v), colour);
      }
      if (!path.empty())
        body += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"{}/>\n", path, colour,
                            c < s.species ? "" : " stroke-dasharray=\"6,3\"");
    }
  }
  const std::string x_label = fit.axis.label.empty() ? fit.axis.name : fit.axis.label;
  const std::string y_label = s.totals.empty() ? "free value / concentration" : "fraction of the total of " + s.fraction_of;
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
      "font-family=\"Helvetica, Arial, sans-serif\">\n",
      kWidth, kHeight, kWidth, kHeight);
  out += "<style>.grid{stroke:#e6e6e6;stroke-width:1}.minor{stroke:#f2f2f2;stroke-width:1}"
         ".tick{stroke:#444;stroke-width:1}.frame{fill:none;stroke:#444;stroke-width:1}"
         ".ticklabel{font-size:12px;fill:#333}.label{font-size:14px;fill:#222}"
         ".title{font-size:16px;font-weight:bold;fill:#222}.legend{font-size:13px;fill:#222}"
         ".zero{stroke:#555;stroke-width:1;stroke-dasharray:5,4}</style>\n";
  out += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", kWidth, kHeight);
  out += fmt::format("<text x=\"{}\" y=\"28\" text-anchor=\"middle\" class=\"title\">{}</text>\n", kWidth / 2,
                     svg::Escape("Speciation" + (fit.model->title.empty() ? "" : ": " + fit.model->title)));
  out += body + Legend(fit);
  // The axis labels use the scale that Axes set while drawing the body.
  out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"label\">{}{}</text>\n",
                     kLeft + kPlotWidth / 2, kTop + kPlotHeight + 42, svg::Escape(x_label), svg::ExponentSuffix(scale.x));
  // The y label is rotated a quarter turn anticlockwise about a point 22 pixels from the left
  // edge, centred on the plot's height.
  out += fmt::format("<text transform=\"translate({:.1f},{:.1f}) rotate(-90)\" text-anchor=\"middle\" "
                     "class=\"label\">{}{}</text>\n",
                     22.0, kTop + kPlotHeight / 2, svg::Escape(y_label), svg::ExponentSuffix(scale.y));
  return out + "</svg>\n";
}

}  // namespace qcli
