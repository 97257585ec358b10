// fit.svg: observations and computed values of every output against the plot's x column,
// with the residuals in a panel beneath.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "report.h"

namespace qhost {
namespace {

// One colour per output index, taken as o % 12, so a thirteenth output reuses the first colour.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
                                "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#393b79", "#637939"};

// A range starts empty, with lo above hi, so the first finite value sets both ends. Non-finite
// values are skipped, so a NaN computed value never stretches an axis.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Pads the range by a fraction of its width (or around a single value).
  void Pad(double fraction) {
    // An empty range becomes [0, 1].
    if (!(lo <= hi)) lo = 0, hi = 1;
    double w = hi - lo;
    // A range holding one value gets a width of 10% of that value. For example, lo = hi = 5 gives
    // w = 0.5, and a fraction of 0.04 pads it to [4.98, 5.02].
    if (w <= 0) w = std::fabs(lo) > 0 ? std::fabs(lo) * 0.1 : 1;
    lo -= w * fraction;
    hi += w * fraction;
  }
};

// Scales range / target into [1, 10) and rounds it to 1, 2, 5 or 10 times the power of ten. For
// example, range 37 and target 6 give raw 6.17 and f 6.17, hence a step of 5. The ranges passed in
// here are padded or symmetric, so they are positive.
double NiceStep(double range, int target) {
  double raw = range / target;
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double f = raw / mag;
  double nice = f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10;
  return nice * mag;
}

// Starts at the first multiple of the step at or above lo. The 1e-9 * step tolerance keeps hi when
// summing the steps overshoots it slightly, and it snaps near-zero sums such as 1e-17 to an exact
// 0 so that the label reads "0".
std::vector<double> Ticks(double lo, double hi, int target) {
  std::vector<double> t;
  double step = NiceStep(hi - lo, target);
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return t;
}

// Fixed decimals come from the step: 0.05 gives floor(-1.30) = -2, hence two decimals, and 5 gives
// none. The 1e-9 keeps a log10 of a step such as 0.1 that lands just under -1 from adding a
// decimal. Very small steps or large values use three significant digits.
std::string TickLabel(double v, double step) {
  double big = std::fabs(v);
  if (step >= 1e-4 && big < 1e6) {
    int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return fmt::format("{:.{}f}", v, decimals);
  }
  if (v == 0) return "0";
  std::string s = fmt::format("{:.3g}", v);
  return s;
}

// Model titles, labels and column names go into SVG text, so the markup characters are replaced by
// entities.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

struct Panel {
  double left, top, width, height;
  Range x, y;
  // The mapping divides by the range width, so it needs hi > lo, which Pad and the symmetric
  // residual range give.
  double X(double v) const { return left + (v - x.lo) / (x.hi - x.lo) * width; }
  // SVG y grows downward, so values are measured up from the panel's bottom edge.
  double Y(double v) const { return top + height - (v - y.lo) / (y.hi - y.lo) * height; }
};

// Frame, grid, ticks and tick labels of a panel; x labels only when `x_labels`.
// Power of ten factored out of an axis' tick labels: 0 for ordinary ranges, else the
// exponent of the largest value (tick labels 1, 2, 3 and "(x 10^-5)" beside the axis label).
int AxisExponent(double lo, double hi, double step) {
  // For example, lo = 0, hi = 3.2e-5 and step 5e-6 give a step below 1e-3, so the exponent is
  // floor(log10 3.2e-5) = -5 and the ticks read 0, 0.5, 1, ... with the factor beside the label.
  double big = std::max(std::fabs(lo), std::fabs(hi));
  // An all-zero range keeps a plain axis.
  if (!(big > 0) || (step >= 1e-3 && big < 1e5)) return 0;
  return static_cast<int>(std::floor(std::log10(big)));
}

// The factor of an axis label, as SVG text.
std::string ExponentSuffix(int exponent) {
  // A negative exponent takes the typographic minus, and the two tspans raise the exponent and
  // then bring the baseline back down.
  if (exponent == 0) return "";
  return fmt::format(" (\u00d7 10<tspan dy=\"-6\" font-size=\"10\">{}</tspan><tspan dy=\"6\">)</tspan>",
                     exponent < 0 ? "\u2212" + std::to_string(-exponent) : std::to_string(exponent));
}

// Filled in by Axes so that the caller can put the same power of ten in the axis label.
struct AxisScale {
  int x = 0, y = 0;
};

// Frame, grid, ticks and tick labels of a panel; x labels only when `x_labels`.
std::string Axes(const Panel& p, bool x_labels, int y_target, AxisScale& scale) {
  std::string s;
  // The steps use the same targets as the Ticks calls below, so the decimals of each label match
  // the tick spacing.
  double xstep = NiceStep(p.x.hi - p.x.lo, 7), ystep = NiceStep(p.y.hi - p.y.lo, y_target);
  scale.x = AxisExponent(p.x.lo, p.x.hi, xstep);
  scale.y = AxisExponent(p.y.lo, p.y.hi, ystep);
  // Tick values are divided by 10^exponent before they are labelled, while their positions use the
  // unscaled values.
  const double xf = std::pow(10.0, -scale.x), yf = std::pow(10.0, -scale.y);
  for (double v : Ticks(p.x.lo, p.x.hi, 7)) {
    double X = p.X(v);
    s += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"grid\"/>\n", X, p.top, X,
                     p.top + p.height);
    s += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"tick\"/>\n", X,
                     p.top + p.height, X, p.top + p.height + 5);
    // Only the residual panel of the last group labels the x ticks. The other panels share its x
    // range.
    if (x_labels)
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"ticklabel\">{}</text>\n", X,
                       p.top + p.height + 19, Escape(TickLabel(v * xf, xstep * xf)));
  }
  for (double v : Ticks(p.y.lo, p.y.hi, y_target)) {
    double Y = p.Y(v);
    s += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"grid\"/>\n", p.left, Y,
                     p.left + p.width, Y);
    s += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"tick\"/>\n", p.left - 5, Y,
                     p.left, Y);
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"end\" class=\"ticklabel\">{}</text>\n", p.left - 8,
                     Y + 4, Escape(TickLabel(v * yf, ystep * yf)));
  }
  s += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" class=\"frame\"/>\n", p.left,
                   p.top, p.width, p.height);
  return s;
}

// "value \u00b1 error" with the error to two significant digits and the value to the same place.
std::string WithError(double value, double error) {
  // A zero, missing or non-finite error gives the value alone to five significant digits.
  if (!(error > 0) || !std::isfinite(error) || !std::isfinite(value)) return fmt::format("{:.5g}", value);
  int place = static_cast<int>(std::floor(std::log10(error))) - 1;
  // Huge values or very small errors would need too many fixed decimals, so they use
  // significant-digit formats.
  if (std::fabs(value) >= 1e9 || place < -12) return fmt::format("{:.4g} \u00b1 {:.2g}", value, error);
  double quantum = std::pow(10.0, place);
  int decimals = std::max(0, -place);
  return fmt::format("{:.{}f} \u00b1 {:.{}f}", std::round(value / quantum) * quantum, decimals,
                     std::round(error / quantum) * quantum, decimals);
}

// The markers are a hollow circle for fitted points (use Y), a cross for unfitted points (N) and a
// filled diamond for any other use.
std::string Circle(double x, double y, const char* colour) {
  return fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3.6\" fill=\"white\" stroke=\"{}\" stroke-width=\"1.6\"/>\n",
                     x, y, colour);
}
// The path starts 3.5 px up and left of the point, so the 7 px cross is centred on it.
std::string Cross(double x, double y, const char* colour) {
  return fmt::format("<path d=\"M{:.1f},{:.1f}l7,7m0,-7l-7,7\" stroke=\"{}\" stroke-width=\"1.6\" fill=\"none\"/>\n",
                     x - 3.5, y - 3.5, colour);
}
// The diamond starts at its top vertex, 4.5 px above the point.
std::string Diamond(double x, double y, const char* colour) {
  return fmt::format("<path d=\"M{:.1f},{:.1f}l4.5,4.5l-4.5,4.5l-4.5,-4.5z\" fill=\"{}\" stroke=\"{}\"/>\n", x,
                     y - 4.5, colour, colour);
}

}  // namespace

// Builds one or more groups of outputs, each drawn as a main panel of observations and curves
// above a residual panel, all over a shared x range. The legend and the fitted values go to the
// right of the panels.
std::string FitSvg(const FitResult& fit) {
  const ModelFile& m = *fit.model;
  PlotAxis axis = ChoosePlotAxis(m, *fit.data, fit.points);
  const auto& pts = fit.points;
  const size_t outputs = m.outputs.size();
  // Points with any other use code are drawn as diamonds. They have no residual, and their
  // computed values do not widen the y range.
  auto ordinary = [](const Point& p) { return p.use == 'Y' || p.use == 'N'; };

  // Computed curves: smooth ones when given, else lines through the points of each series.
  std::vector<Curve> curves = fit.curves;
  auto series = PlotSeries(axis.values, pts);
  // When no smooth curves are given, each series and output gets a polyline through its computed
  // values, in series order.
  if (curves.empty())
    for (const auto& one : series)
      for (size_t o = 0; o < outputs; ++o) {
        Curve c{o, {}};
        for (size_t k : one) c.xy.emplace_back(axis.values[k], pts[k].computed[o]);
        curves.push_back(c);
      }

  // Ranges of each output, observed and computed.
  Range xr;
  std::vector<Range> yr(outputs), rr(outputs);
  for (size_t k = 0; k < pts.size(); ++k) {
    const Point& p = pts[k];
    xr.Add(axis.values[k]);
    for (size_t o = 0; o < outputs; ++o) {
      // count[o] is the number of observations this point holds for output o. Each observation is
      // plotted, and each fitted or unfitted one gets its own residual.
      for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r) {
        yr[o].Add(p.obs[o][r]);
        if (ordinary(p)) rr[o].Add(p.obs[o][r] - p.computed[o]);
      }
      if (ordinary(p)) yr[o].Add(p.computed[o]);
    }
  }
  // Curve values widen the y range too, so a curve that rises past the data stays in the panel.
  for (const Curve& c : curves)
    for (auto [x, y] : c.xy) yr[c.output].Add(y);

  // Outputs share one panel unless their values lie far apart (each then gets its own panels).
  Range all;
  double spans = 0;
  for (const Range& r : yr)
    if (r.lo <= r.hi) all.Add(r.lo), all.Add(r.hi), spans = std::max(spans, r.hi - r.lo);
  // Outputs are split only when there are two to four of them and the widest single span is under
  // 35% of the combined span. For example, [0, 1] and [10, 11] give 1 < 3.85, so two panels, while
  // [0, 10] and [2, 8] share one.
  bool separate = outputs > 1 && outputs <= 4 && all.lo <= all.hi && spans < 0.35 * (all.hi - all.lo);
  std::vector<std::vector<size_t>> groups;
  if (separate)
    for (size_t o = 0; o < outputs; ++o) groups.push_back({o});
  else {
    groups.emplace_back();
    for (size_t o = 0; o < outputs; ++o) groups.back().push_back(o);
  }

  // Labels of the series: the conditions or data that set one titration apart from the others.
  std::vector<std::string> series_label(series.size());
  if (series.size() > 1) {
    // A value differs when the first point of any series disagrees with the first point of the
    // first series.
    auto differs = [&](auto value) {
      for (const auto& one : series)
        if (value(pts[one.front()]) != value(pts[series.front().front()])) return true;
      return false;
    };
    // Each condition that varies between series is added to every series label. For example, two
    // conditions give "P1 0.1, P2 25", with each value printed in {:g} form.
    for (size_t n = 0; n < m.conditions.size(); ++n)
      if (differs([&](const Point& p) { return p.conditions[n]; }))
        for (size_t i = 0; i < series.size(); ++i)
          series_label[i] += fmt::format("{}{} {:g}", series_label[i].empty() ? "" : ", ", m.conditions[n].label,
                                         pts[series[i].front()].conditions[n]);
  }

  bool labelled = std::any_of(series_label.begin(), series_label.end(), [](const std::string& l) { return !l.empty(); });
  // The fitted constants, with their asymptotic standard errors where the fit gives them.
  std::vector<std::string> fitted;
  for (const ParameterResult& p : fit.parameters) {
    if (p.fixed) continue;
    // Fixed parameters are left out. Values with a standard error use WithError, and the others
    // are shown to five significant digits, marked when tied.
    fitted.push_back(p.has_sd ? fmt::format("{} = {}", p.label, WithError(p.value, p.se))
                              : fmt::format("{} = {:.5g}{}", p.label, p.value, p.tied ? " (tied)" : ""));
  }
  const bool any_se =
      std::any_of(fit.parameters.begin(), fit.parameters.end(), [](const ParameterResult& p) { return p.has_sd; });
  if (any_se) fitted.push_back("(\u00b1 asymptotic standard error)");
  // The legend width is estimated at 6.4 px per character of the longest line, and an output line
  // counts its label plus six for the marker.
  size_t longest = 0;
  for (const auto& line : fitted) longest = std::max(longest, line.size());
  for (const auto& o : m.outputs) longest = std::max(longest, o.label.size() + 6);
  const double left = 90, plot_width = 560;
  // Series labels sit right of the panel, so the legend moves 150 px further out when there are
  // any.
  const double legend_left = left + plot_width + (labelled ? 150 : 22);
  const double width = std::max(labelled ? 960.0 : 860.0, legend_left + 6.4 * static_cast<double>(longest) + 16);
  // With three groups, the main height is max(150, 146.7) = 150 and the residual height is max(90,
  // 66.7) = 90. Each group is then 286 px tall, and the image is 958 px.
  const double main_height = groups.size() == 1 ? 360 : std::max(150.0, 440.0 / static_cast<double>(groups.size()));
  const double resid_height = groups.size() == 1 ? 130 : std::max(90.0, 200.0 / static_cast<double>(groups.size()));
  const double group_height = main_height + 16 + resid_height + 30;
  const double height = 50 + group_height * static_cast<double>(groups.size()) + 50;
  // Every panel shares this x range, so it is padded once, before the loop.
  xr.Pad(0.04);

  std::string s = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
      "font-family=\"Helvetica, Arial, sans-serif\">\n",
      width, height, width, height);
  s += "<style>.grid{stroke:#e6e6e6;stroke-width:1}.tick{stroke:#444;stroke-width:1}"
       ".frame{fill:none;stroke:#444;stroke-width:1}.ticklabel{font-size:12px;fill:#333}"
       ".label{font-size:14px;fill:#222}.title{font-size:16px;font-weight:bold;fill:#222}"
       ".legend{font-size:13px;fill:#222}.series{font-size:11px;fill:#555}"
       ".zero{stroke:#555;stroke-width:1;stroke-dasharray:5,4}</style>\n";
  s += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", width, height);
  s += fmt::format("<text x=\"{}\" y=\"30\" text-anchor=\"middle\" class=\"title\">{}</text>\n",
                   left + plot_width / 2, Escape(m.title.empty() ? "Quellar fit" : m.title));

  bool any_excluded = false, any_datum = false;
  double resid_bottom = 0;
  int x_scale = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<size_t>& group = groups[g];
    Range y, r;
    for (size_t o : group) {
      if (yr[o].lo <= yr[o].hi) y.Add(yr[o].lo), y.Add(yr[o].hi);
      if (rr[o].lo <= rr[o].hi) r.Add(rr[o].lo), r.Add(rr[o].hi);
    }
    y.Pad(0.06);
    // The residual axis is symmetric about zero with a 15% margin, so the dashed zero line sits
    // mid-panel. All-zero or empty residuals give ±1.15.
    double rmax = std::max(std::fabs(r.lo), std::fabs(r.hi));
    if (!(rmax > 0) || !std::isfinite(rmax)) rmax = 1;
    r.lo = -rmax * 1.15;
    r.hi = rmax * 1.15;
    const double top = 50 + group_height * static_cast<double>(g);
    Panel main{left, top, plot_width, main_height, xr, y};
    Panel resid{left, top + main_height + 16, plot_width, resid_height, xr, r};
    resid_bottom = resid.top + resid.height;
    const bool last = g + 1 == groups.size();
    AxisScale main_scale, resid_scale;
    // A single group gets about six y ticks, stacked groups four, and residual panels three.
    s += Axes(main, false, groups.size() == 1 ? 6 : 4, main_scale);
    s += Axes(resid, last, 3, resid_scale);
    // The last group's residual panel is the one labelled on x, so its exponent goes into the
    // x-axis label.
    x_scale = resid_scale.x;
    s += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"zero\"/>\n", resid.left,
                     resid.Y(0), resid.left + resid.width, resid.Y(0));
    std::string ylabel = group.size() == 1 ? m.outputs[group[0]].label : "observed and computed";
    s += fmt::format(
        "<text transform=\"translate({:.1f},{:.1f}) rotate(-90)\" text-anchor=\"middle\" class=\"label\">{}</text>\n",
        22.0, main.top + main.height / 2, Escape(ylabel) + ExponentSuffix(main_scale.y));
    s += fmt::format(
        "<text transform=\"translate({:.1f},{:.1f}) rotate(-90)\" text-anchor=\"middle\" "
        "class=\"label\">residual{}</text>\n",
        22.0, resid.top + resid.height / 2, ExponentSuffix(resid_scale.y));

    // The clip id carries the group number, so each main panel clips to its own rectangle.
    s += fmt::format("<clipPath id=\"panel{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/></clipPath>\n", g,
                     main.left, main.top, main.width, main.height);
    s += fmt::format("<g clip-path=\"url(#panel{})\">\n", g);
    for (const Curve& c : curves) {
      if (std::find(group.begin(), group.end(), c.output) == group.end()) continue;
      std::string path;
      for (auto [x, yv] : c.xy) {
        // Non-finite points are dropped, and the path joins their finite neighbours with a
        // straight segment.
        if (!std::isfinite(x) || !std::isfinite(yv)) continue;
        path += fmt::format("{}{:.1f},{:.1f}", path.empty() ? "M" : " L", main.X(x), main.Y(yv));
      }
      if (!path.empty())
        s += fmt::format(
            "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\" stroke-linejoin=\"round\" "
            "stroke-opacity=\"0.85\"/>\n",
            path, kColours[c.output % 12]);
    }
    // Markers come after the curves so that they are drawn on top.
    for (size_t o : group) {
      const char* colour = kColours[o % 12];
      for (size_t k = 0; k < pts.size(); ++k) {
        const Point& p = pts[k];
        double X = main.X(axis.values[k]);
        for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i) {
          double Y = main.Y(p.obs[o][i]);
          if (p.use == 'Y') s += Circle(X, Y, colour);
          else if (p.use == 'N') s += Cross(X, Y, colour), any_excluded = true;
          else s += Diamond(X, Y, colour), any_datum = true;
        }
      }
    }
    s += "</g>\n";
    // Series labels at the right end of each series' curve, moved apart where they would overlap.
    for (size_t o : group) {
      // Each label starts at the computed value of the series' last point, 4 px lower so that the
      // text sits level with it.
      std::vector<std::pair<double, std::string>> labels;
      for (size_t i = 0; i < series.size(); ++i)
        if (!series_label[i].empty())
          labels.emplace_back(main.Y(pts[series[i].back()].computed[o]) + 4, series_label[i]);
      std::sort(labels.begin(), labels.end());
      // Labels are sorted by y and each is pushed at least 12 px below the one before. For
      // example, 100, 105 and 300 become 100, 112 and 300.
      for (size_t i = 1; i < labels.size(); ++i)
        labels[i].first = std::max(labels[i].first, labels[i - 1].first + 12);
      // If the lowest label would pass the bottom of the panel, every label moves up by that
      // overflow.
      double overflow = labels.empty() ? 0 : labels.back().first - (main.top + main.height);
      for (auto& [y_label, text] : labels) {
        if (overflow > 0) y_label -= overflow;
        s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"series\">{}</text>\n", main.left + main.width + 6,
                         y_label, Escape(text));
      }
    }
    for (size_t o : group) {
      const char* colour = kColours[o % 12];
      for (size_t k = 0; k < pts.size(); ++k) {
        const Point& p = pts[k];
        if (!ordinary(p)) continue;
        for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i) {
          // The residual markers lie outside the clipped group, but the residual range already
          // covers every residual.
          double X = resid.X(axis.values[k]), Y = resid.Y(p.obs[o][i] - p.computed[o]);
          s += p.use == 'Y' ? Circle(X, Y, colour) : Cross(X, Y, colour);
        }
      }
    }
  }

  // The axis description is added in parentheses only when it differs from the name and is not
  // empty.
  std::string xlabel = axis.name == axis.description || axis.description.empty()
                           ? axis.name
                           : fmt::format("{}  ({})", axis.name, axis.description);
  s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"label\">{}</text>\n",
                   left + plot_width / 2, resid_bottom + 44, Escape(xlabel) + ExponentSuffix(x_scale));

  // Legend, right of the first panel (beside the series labels when there are any).
  double lx = legend_left, ly = 62;
  for (size_t o = 0; o < outputs; ++o) {
    const char* colour = kColours[o % 12];
    s += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" stroke-width=\"2\"/>\n",
                     lx, ly, lx + 26, ly, colour);
    s += Circle(lx + 13, ly, colour);
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">{}</text>\n", lx + 34, ly + 4.5,
                     Escape(m.outputs[o].label));
    ly += 22;
  }
  ly += 8;
  s += Circle(lx + 13, ly, "#555");
  s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">observed</text>\n", lx + 34, ly + 4.5);
  ly += 22;
  s += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#555\" stroke-width=\"2\"/>\n",
                   lx, ly, lx + 26, ly);
  s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">computed</text>\n", lx + 34, ly + 4.5);
  ly += 22;
  if (any_excluded) {
    s += Cross(lx + 13, ly, "#555");
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">not fitted (N)</text>\n", lx + 34, ly + 4.5);
    ly += 22;
  }
  if (any_datum) {
    s += Diamond(lx + 13, ly, "#555");
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">datum searched</text>\n", lx + 34, ly + 4.5);
    ly += 22;
  }
  ly += 14;
  // The fitted values follow the legend, under a bold heading shown only when any parameter is not
  // fixed.
  if (!fitted.empty()) {
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\" font-weight=\"bold\">fitted</text>\n", lx,
                     ly + 4.5);
    ly += 20;
  }
  for (const auto& line : fitted) {
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"series\">{}</text>\n", lx, ly + 4.5, Escape(line));
    ly += 16;
  }
  s += "</svg>\n";
  return s;
}

}  // namespace qhost
