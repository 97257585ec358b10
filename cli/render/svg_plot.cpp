// fit.svg: observations and computed values of every output against the plot's x column,
// with the residuals in a panel beneath, the titrations labelled by the conditions that set
// them apart, and a legend with the fitted constants.
#include <fmt/format.h>

#include <algorithm>

#include "render/render.h"
#include "render/svg_parts.h"

namespace qcli {
namespace {

using svg::AxisScale;
using svg::Circle;
using svg::Cross;
using svg::Diamond;
using svg::Escape;
using svg::kColours;
using svg::Panel;
using svg::Range;

bool Ordinary(const Point& p) { return p.use == 'Y' || p.use == 'N'; }

// The computed curves: the smooth ones when the fit has them, else lines through the
// computed values of each series.
std::vector<Curve> CurvesOf(const FitResult& fit) {
  if (!fit.curves.empty()) return fit.curves;
  std::vector<Curve> curves;
  for (const auto& one : fit.series)
    for (size_t o = 0; o < fit.model->outputs.size(); ++o) {
      Curve c{o, {}};
      for (size_t k : one) c.xy.emplace_back(fit.axis.values[k], fit.points[k].computed[o]);
      curves.push_back(c);
    }
  return curves;
}

// What the plot shows: the x range, and for each output the range of its observed and
// computed values and of its residuals (ordinary points only).
struct Ranges {
  Range x;
  std::vector<Range> y, residual;
};

Ranges RangesOf(const FitResult& fit, const std::vector<Curve>& curves) {
  const size_t outputs = fit.model->outputs.size();
  Ranges r{{}, std::vector<Range>(outputs), std::vector<Range>(outputs)};
  for (size_t k = 0; k < fit.points.size(); ++k) {
    const Point& p = fit.points[k];
    r.x.Add(fit.axis.values[k]);
    for (size_t o = 0; o < outputs; ++o) {
      for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i) {
        r.y[o].Add(p.obs[o][i]);
        if (Ordinary(p)) r.residual[o].Add(fit.statistics.points[k][o].deviations[i]);
      }
      if (Ordinary(p)) r.y[o].Add(p.computed[o]);
    }
  }
  for (const Curve& c : curves)
    for (auto [x, y] : c.xy) r.y[c.output].Add(y);
  return r;
}

// Outputs share one panel unless their values lie far apart: two to four outputs whose
// widest range is under 0.35 of the range of all get a panel each.
std::vector<std::vector<size_t>> PanelGroups(const std::vector<Range>& y) {
  const size_t outputs = y.size();
  Range all;
  double spans = 0;
  for (const Range& r : y)
    if (!r.Empty()) all.Add(r.lo), all.Add(r.hi), spans = std::max(spans, r.hi - r.lo);
  const bool separate = outputs > 1 && outputs <= 4 && !all.Empty() && spans < 0.35 * (all.hi - all.lo);
  std::vector<std::vector<size_t>> groups;
  if (separate)
    for (size_t o = 0; o < outputs; ++o) groups.push_back({o});
  else {
    groups.emplace_back();
    for (size_t o = 0; o < outputs; ++o) groups.back().push_back(o);
  }
  return groups;
}

// Labels of the series: the conditions that set one titration apart from the others.
std::vector<std::string> SeriesLabels(const FitResult& fit) {
  const auto& series = fit.series;
  const auto& pts = fit.points;
  std::vector<std::string> labels(series.size());
  if (series.size() <= 1) return labels;
  for (size_t n = 0; n < fit.model->conditions.size(); ++n) {
    bool differs = false;
    for (const auto& one : series) differs |= pts[one.front()].conditions[n] != pts[series.front().front()].conditions[n];
    if (!differs) continue;
    for (size_t i = 0; i < series.size(); ++i)
      labels[i] += fmt::format("{}{} {:g}", labels[i].empty() ? "" : ", ", fit.model->conditions[n].label,
                               pts[series[i].front()].conditions[n]);
  }
  return labels;
}

// The fitted constants for the legend, with their asymptotic standard errors where the fit
// gives them.
std::vector<std::string> FittedLines(const FitResult& fit) {
  std::vector<std::string> lines;
  bool any_se = false;
  for (const ParameterResult& p : fit.parameters) {
    any_se |= p.has_sd;
    if (p.fixed) continue;
    lines.push_back(p.has_sd ? fmt::format("{} = {}", p.label, svg::WithError(p.value, p.se))
                             : fmt::format("{} = {:.5g}{}", p.label, p.value, p.tied ? " (tied)" : ""));
  }
  if (any_se) lines.push_back("(\u00b1 asymptotic standard error)");
  return lines;
}

// Sizes of the drawing: the panels left, the series labels right of them, the legend beyond.
struct Layout {
  double left = 90, plot_width = 560;
  double legend_left, width, main_height, resid_height, group_height, height;
};

Layout LayoutOf(const FitResult& fit, size_t groups, bool labelled, const std::vector<std::string>& fitted) {
  size_t longest = 0;
  for (const auto& line : fitted) longest = std::max(longest, line.size());
  for (const auto& o : fit.model->outputs) longest = std::max(longest, o.label.size() + 6);
  Layout l;
  const double count = static_cast<double>(groups);
  l.legend_left = l.left + l.plot_width + (labelled ? 150 : 22);
  l.width = std::max(labelled ? 960.0 : 860.0, l.legend_left + 6.4 * static_cast<double>(longest) + 16);
  l.main_height = groups == 1 ? 360 : std::max(150.0, 440.0 / count);
  l.resid_height = groups == 1 ? 130 : std::max(90.0, 200.0 / count);
  l.group_height = l.main_height + 16 + l.resid_height + 30;
  l.height = 50 + l.group_height * count + 50;
  return l;
}

std::string Header(const Layout& l, const std::string& title) {
  std::string s = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
      "font-family=\"Helvetica, Arial, sans-serif\">\n",
      l.width, l.height, l.width, l.height);
  s += "<style>.grid{stroke:#e6e6e6;stroke-width:1}.tick{stroke:#444;stroke-width:1}"
       ".frame{fill:none;stroke:#444;stroke-width:1}.ticklabel{font-size:12px;fill:#333}"
       ".label{font-size:14px;fill:#222}.title{font-size:16px;font-weight:bold;fill:#222}"
       ".legend{font-size:13px;fill:#222}.series{font-size:11px;fill:#555}"
       ".zero{stroke:#555;stroke-width:1;stroke-dasharray:5,4}</style>\n";
  s += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", l.width, l.height);
  s += fmt::format("<text x=\"{}\" y=\"30\" text-anchor=\"middle\" class=\"title\">{}</text>\n",
                   l.left + l.plot_width / 2, Escape(title.empty() ? "Quellar fit" : title));
  return s;
}

std::string VerticalLabel(double y, const std::string& text) {
  return fmt::format(
      "<text transform=\"translate({:.1f},{:.1f}) rotate(-90)\" text-anchor=\"middle\" class=\"label\">{}</text>\n",
      22.0, y, text);
}

// The drawing, built group of outputs by group.
struct Figure {
  const FitResult& fit;
  std::vector<Curve> curves;
  Ranges ranges;
  std::vector<std::vector<size_t>> groups;
  std::vector<std::string> series_label;
  std::vector<std::string> fitted;
  Layout layout;
  // Set while drawing, read by the legend and the x label.
  bool any_excluded = false, any_datum = false;
  double resid_bottom = 0;
  int x_scale = 0;

  explicit Figure(const FitResult& f)
      : fit(f),
        curves(CurvesOf(f)),
        ranges(RangesOf(f, curves)),
        groups(PanelGroups(ranges.y)),
        series_label(SeriesLabels(f)),
        fitted(FittedLines(f)) {
    const bool labelled = std::any_of(series_label.begin(), series_label.end(), [](const auto& l) { return !l.empty(); });
    layout = LayoutOf(f, groups.size(), labelled, fitted);
    ranges.x.Pad(0.04);
  }

  // The main panel and the residual panel of group g, with their y ranges.
  std::pair<Panel, Panel> Panels(size_t g) const {
    Range y, r;
    for (size_t o : groups[g]) {
      if (!ranges.y[o].Empty()) y.Add(ranges.y[o].lo), y.Add(ranges.y[o].hi);
      if (!ranges.residual[o].Empty()) r.Add(ranges.residual[o].lo), r.Add(ranges.residual[o].hi);
    }
    y.Pad(0.06);
    double rmax = std::max(std::fabs(r.lo), std::fabs(r.hi));
    if (!(rmax > 0) || !std::isfinite(rmax)) rmax = 1;
    r.lo = -rmax * 1.15;
    r.hi = rmax * 1.15;
    const Layout& l = layout;
    const double top = 50 + l.group_height * static_cast<double>(g);
    return {Panel{l.left, top, l.plot_width, l.main_height, ranges.x, y},
            Panel{l.left, top + l.main_height + 16, l.plot_width, l.resid_height, ranges.x, r}};
  }

  // Axes, the zero line of the residuals and the labels of both panels.
  std::string Frames(size_t g, const Panel& main, const Panel& resid) {
    const std::vector<size_t>& group = groups[g];
    AxisScale main_scale, resid_scale;
    std::string s = svg::Axes(main, false, groups.size() == 1 ? 6 : 4, main_scale);
    s += svg::Axes(resid, g + 1 == groups.size(), 3, resid_scale);
    x_scale = resid_scale.x;
    s += svg::Line(resid.left, resid.Y(0), resid.left + resid.width, resid.Y(0), "zero");
    const std::string ylabel = group.size() == 1 ? fit.model->outputs[group[0]].label : "observed and computed";
    s += VerticalLabel(main.top + main.height / 2, Escape(ylabel) + svg::ExponentSuffix(main_scale.y));
    s += VerticalLabel(resid.top + resid.height / 2, "residual" + svg::ExponentSuffix(resid_scale.y));
    return s;
  }

  std::string CurvePaths(const std::vector<size_t>& group, const Panel& main) const {
    std::string s;
    for (const Curve& c : curves) {
      if (std::find(group.begin(), group.end(), c.output) == group.end()) continue;
      std::string path;
      for (auto [x, y] : c.xy) {
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        path += fmt::format("{}{:.1f},{:.1f}", path.empty() ? "M" : " L", main.X(x), main.Y(y));
      }
      if (!path.empty())
        s += fmt::format(
            "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\" stroke-linejoin=\"round\" "
            "stroke-opacity=\"0.85\"/>\n",
            path, kColours[c.output % 12]);
    }
    return s;
  }

  // Every observation: circles at fitted points, crosses at points not fitted, diamonds at
  // points searching a datum.
  std::string Observations(const std::vector<size_t>& group, const Panel& main) {
    std::string s;
    for (size_t o : group) {
      const char* colour = kColours[o % 12];
      for (size_t k = 0; k < fit.points.size(); ++k) {
        const Point& p = fit.points[k];
        const double X = main.X(fit.axis.values[k]);
        for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i) {
          const double Y = main.Y(p.obs[o][i]);
          if (p.use == 'Y') s += Circle(X, Y, colour);
          else if (p.use == 'N') s += Cross(X, Y, colour), any_excluded = true;
          else s += Diamond(X, Y, colour), any_datum = true;
        }
      }
    }
    return s;
  }

  // The curves and the observations, clipped to the main panel.
  std::string Data(size_t g, const Panel& main) {
    std::string s = fmt::format("<clipPath id=\"panel{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/></clipPath>\n",
                                g, main.left, main.top, main.width, main.height);
    s += fmt::format("<g clip-path=\"url(#panel{})\">\n", g);
    s += CurvePaths(groups[g], main);
    s += Observations(groups[g], main);
    return s + "</g>\n";
  }

  // Series labels at the right end of each series' curve, moved apart where they would overlap.
  std::string SeriesLabelTexts(const std::vector<size_t>& group, const Panel& main) const {
    std::string s;
    for (size_t o : group) {
      std::vector<std::pair<double, std::string>> labels;
      for (size_t i = 0; i < fit.series.size(); ++i)
        if (!series_label[i].empty())
          labels.emplace_back(main.Y(fit.points[fit.series[i].back()].computed[o]) + 4, series_label[i]);
      std::sort(labels.begin(), labels.end());
      for (size_t i = 1; i < labels.size(); ++i) labels[i].first = std::max(labels[i].first, labels[i - 1].first + 12);
      double overflow = labels.empty() ? 0 : labels.back().first - (main.top + main.height);
      for (auto& [y_label, text] : labels) {
        if (overflow > 0) y_label -= overflow;
        s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"series\">{}</text>\n", main.left + main.width + 6,
                         y_label, Escape(text));
      }
    }
    return s;
  }

  // The residual of every observation at an ordinary point.
  std::string Residuals(const std::vector<size_t>& group, const Panel& resid) const {
    std::string s;
    for (size_t o : group) {
      const char* colour = kColours[o % 12];
      for (size_t k = 0; k < fit.points.size(); ++k) {
        const Point& p = fit.points[k];
        if (!Ordinary(p)) continue;
        for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i) {
          const double X = resid.X(fit.axis.values[k]), Y = resid.Y(fit.statistics.points[k][o].deviations[i]);
          s += p.use == 'Y' ? Circle(X, Y, colour) : Cross(X, Y, colour);
        }
      }
    }
    return s;
  }

  std::string Group(size_t g) {
    auto [main, resid] = Panels(g);
    resid_bottom = resid.top + resid.height;
    std::string s = Frames(g, main, resid);
    s += Data(g, main);
    s += SeriesLabelTexts(groups[g], main);
    return s + Residuals(groups[g], resid);
  }

  std::string XLabel() const {
    const PlotAxis& axis = fit.axis;
    std::string xlabel = axis.name == axis.description || axis.description.empty()
                             ? axis.name
                             : fmt::format("{}  ({})", axis.name, axis.description);
    return fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"label\">{}</text>\n",
                       layout.left + layout.plot_width / 2, resid_bottom + 44, Escape(xlabel) + svg::ExponentSuffix(x_scale));
  }

  // Right of the first panel (beside the series labels when there are any): the outputs, the
  // markers in use, and the fitted constants.
  std::string Legend() const {
    std::string s;
    const double lx = layout.legend_left;
    double ly = 62;
    auto entry = [&](const std::string& marker, const std::string& text) {
      s += marker;
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">{}</text>\n", lx + 34, ly + 4.5, text);
      ly += 22;
    };
    auto line = [&](const char* colour) {
      return fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" stroke-width=\"2\"/>\n",
                         lx, ly, lx + 26, ly, colour);
    };
    for (size_t o = 0; o < fit.model->outputs.size(); ++o) {
      const char* colour = kColours[o % 12];
      entry(line(colour) + Circle(lx + 13, ly, colour), Escape(fit.model->outputs[o].label));
    }
    ly += 8;
    entry(Circle(lx + 13, ly, "#555"), "observed");
    entry(line("#555"), "computed");
    if (any_excluded) entry(Cross(lx + 13, ly, "#555"), "not fitted (N)");
    if (any_datum) entry(Diamond(lx + 13, ly, "#555"), "datum searched");
    ly += 14;
    if (!fitted.empty()) {
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\" font-weight=\"bold\">fitted</text>\n", lx,
                       ly + 4.5);
      ly += 20;
    }
    for (const auto& text : fitted) {
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"series\">{}</text>\n", lx, ly + 4.5, Escape(text));
      ly += 16;
    }
    return s;
  }
};

}  // namespace

std::string FitSvg(const FitResult& fit) {
  Figure figure(fit);
  std::string s = Header(figure.layout, fit.model->title);
  for (size_t g = 0; g < figure.groups.size(); ++g) s += figure.Group(g);
  s += figure.XLabel();
  s += figure.Legend();
  return s + "</svg>\n";
}

}  // namespace qcli
