// monte-carlo.csv (every draw's refitted values) and monte-carlo.svg (a histogram of the draws of
// each adjustable parameter, with the fitted value and the percentile interval marked).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "read/csv.h"
#include "render/render.h"
#include "render/svg_parts.h"

namespace qcli {
namespace {

// Sizes are in SVG pixels: each histogram panel is 320 by 200, with 90 between panels across and
// 80 between rows.
constexpr double kPanelWidth = 320, kPanelHeight = 200, kMarginLeft = 70, kMarginTop = 60, kGapX = 90,
                 kGapY = 80;
constexpr size_t kColumns = 3;
constexpr int kBins = 30;

// The value of adjustable parameter i in every usable draw.
std::vector<double> UsableDraws(const MonteCarloSummary& mc, size_t i) {
  // Values are stored draw by draw: draw d holds its n adjustable values at d*n to d*n+n-1, so
  // with n = 2, parameter 1 of draw 3 is at 7. Draws that did not converge, and non-finite values,
  // are left out.
  const MonteCarloDraws& s = mc.samples;
  const size_t n = static_cast<size_t>(s.adjustable);
  std::vector<double> v;
  for (size_t d = 0; d < static_cast<size_t>(s.draws); ++d)
    if (s.converged[d] && std::isfinite(s.values[d * n + i])) v.push_back(s.values[d * n + i]);
  return v;
}

const ParameterResult* Fitted(const FitResult& fit, size_t index) {
  for (const ParameterResult& p : fit.parameters)
    if (static_cast<size_t>(p.index - 1) == index) return &p;
  return nullptr;
}

std::string Histogram(const FitResult& fit, size_t i, double left, double top) {
  const MonteCarloSummary& mc = fit.monte_carlo;
  const MonteCarloParameter& mp = mc.parameters[i];
  const std::vector<double> v = UsableDraws(mc, i);
  const ParameterResult* p = Fitted(fit, mp.index);
  svg::Panel panel{left, top, kPanelWidth, kPanelHeight, {}, {}, false};
  for (double x : v) panel.x.Add(x);
  // The fitted value widens the range too, so its red marker always falls inside the panel.
  if (p) panel.x.Add(p->value);
  panel.x.Pad(0.05);
  std::vector<int> counts(kBins, 0);
  const double width = (panel.x.hi - panel.x.lo) / kBins;
  // Bins are equal slices of the padded range, and the clamp puts a value at the upper end, or
  // just off it through rounding, into an edge bin. With lo 0 and hi 3 each bin is 0.1 wide, and
  // 0.25 goes into bin 2.
  for (double x : v) counts[static_cast<size_t>(std::clamp(static_cast<int>((x - panel.x.lo) / width), 0, kBins - 1))]++;
  panel.y.Add(0);
  // With no usable draws every count is 0, so the range is set by 0 alone.
  panel.y.Add(*std::max_element(counts.begin(), counts.end()));
  panel.y.Pad(0.05);
  // The lower end is pinned back to 0 after padding, so the bars stand on the axis.
  panel.y.lo = 0;
  svg::AxisScale scale;
  std::string s = svg::Axes(panel, true, 5, scale);
  for (int b = 0; b < kBins; ++b) {
    // Empty bins draw nothing; every other bar runs from its count down to the panel's bottom.
    if (counts[static_cast<size_t>(b)] == 0) continue;
    const double x0 = panel.X(panel.x.lo + b * width), x1 = panel.X(panel.x.lo + (b + 1) * width);
    const double y = panel.Y(counts[static_cast<size_t>(b)]);
    s += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" "
                     "fill-opacity=\"0.6\" stroke=\"white\" stroke-width=\"0.5\"/>\n",
                     x0, y, x1 - x0, panel.Bottom() - y, svg::kColours[0]);
  }
  // Draws a vertical line over the whole panel height at data value x; the line is solid when dash
  // is empty.
  auto marker = [&](double x, const char* colour, const char* dash) {
    return fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" stroke-width=\"2\"{}/>\n",
                       panel.X(x), panel.top, panel.X(x), panel.Bottom(), colour,
                       *dash ? fmt::format(" stroke-dasharray=\"{}\"", dash) : "");
  };
  // The percentile lines, and the note above the panel, appear only when the parameter's summary
  // has an interval.
  if (mp.has) s += marker(mp.low, "#444", "5,4") + marker(mp.high, "#444", "5,4");
  if (p) s += marker(p->value, "#d62728", "");
  // Without a matching fitted parameter, the panel is named A followed by the 1-based index.
  const std::string label = p ? p->label : fmt::format("A{}", mp.index + 1);
  s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"label\">{}{}</text>\n",
                   left + kPanelWidth / 2, panel.Bottom() + 40, svg::Escape(label), svg::ExponentSuffix(scale.x));
  if (mp.has)
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"note\">SD {:.3g}, 95% [{:.6g}, {:.6g}]</text>\n",
                     left + kPanelWidth / 2, top - 8, mp.sd, mp.low, mp.high);
  return s;
}

}  // namespace

std::string MonteCarloCsv(const FitResult& fit) {
  const MonteCarloSummary& mc = fit.monte_carlo;
  std::vector<std::string> head{"draw", "converged"};
  // The header has one column per summarised parameter, named after its model parameter, while
  // each row takes mc.samples.adjustable values, so the two counts must agree.
  for (const MonteCarloParameter& p : mc.parameters) head.push_back(CsvField(fit.model->parameters[p.index].label));
  std::string out = fmt::format("{}\n", fmt::join(head, ","));
  const size_t n = static_cast<size_t>(mc.samples.adjustable);
  for (size_t d = 0; d < static_cast<size_t>(mc.samples.draws); ++d) {
    // Draws are numbered from 1, and unlike the histograms the file keeps draws that did not
    // converge; a non-finite value becomes an empty cell.
    std::vector<std::string> row{std::to_string(d + 1), mc.samples.converged[d] ? "yes" : "no"};
    for (size_t i = 0; i < n; ++i) {
      const double v = mc.samples.values[d * n + i];
      row.push_back(std::isfinite(v) ? fmt::format("{}", v) : "");
    }
    out += fmt::format("{}\n", fmt::join(row, ","));
  }
  return out;
}

std::string MonteCarloSvg(const FitResult& fit) {
  const MonteCarloSummary& mc = fit.monte_carlo;
  const size_t n = mc.parameters.size();
  // For example, n = 4 gives 3 columns and 2 rows, hence a picture of 70 + 3 * 410 - 90 + 40 =
  // 1250 by 60 + 2 * 280 + 20 = 640. With no parameters there is 1 column and 0 rows, which leaves
  // only the title.
  const size_t columns = std::min(kColumns, std::max<size_t>(n, 1)), rows = (n + columns - 1) / columns;
  const double width = kMarginLeft + static_cast<double>(columns) * (kPanelWidth + kGapX) - kGapX + 40;
  const double height = kMarginTop + static_cast<double>(rows) * (kPanelHeight + kGapY) + 20;
  std::string s = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
      "font-family=\"Helvetica, Arial, sans-serif\">\n",
      width, height, width, height);
  s += "<style>.grid{stroke:#e6e6e6;stroke-width:1}.minor{stroke:#f2f2f2;stroke-width:1}"
       ".tick{stroke:#444;stroke-width:1}.frame{fill:none;stroke:#444;stroke-width:1}"
       ".ticklabel{font-size:12px;fill:#333}.label{font-size:14px;fill:#222}"
       ".title{font-size:16px;font-weight:bold;fill:#222}.note{font-size:11px;fill:#555}"
       ".zero{stroke:#555;stroke-width:1;stroke-dasharray:5,4}</style>\n";
  s += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", width, height);
  s += fmt::format("<text x=\"{}\" y=\"24\" text-anchor=\"middle\" class=\"title\">{}</text>\n", width / 2,
                   svg::Escape(fmt::format("Monte Carlo: {} of {} draws ({}), seed {}; red: fitted value, dashed: "
                                           "2.5 and 97.5 percentiles",
                                           mc.usable, mc.draws, mc.bootstrap ? "bootstrap" : "Gaussian noise",
                                           mc.seed)));
  for (size_t i = 0; i < n; ++i) {
    // Panels fill each row from left to right before the next row starts.
    const double left = kMarginLeft + static_cast<double>(i % columns) * (kPanelWidth + kGapX);
    const double top = kMarginTop + static_cast<double>(i / columns) * (kPanelHeight + kGapY);
    s += Histogram(fit, i, left, top);
  }
  return s + "</svg>\n";
}

}  // namespace qcli
