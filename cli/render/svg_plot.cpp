// fit.svg: observations and computed values of every output against the plot's x axis, with
// the residuals in a panel beneath and a legend with the fitted constants. A single titration
// is drawn in one colour per output; several titrations in one colour each, every one labelled
// beside its curve, with the outputs in panels of their own (or, beyond four outputs, told
// apart by the dash of their lines).
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "render/render.h"
#include "render/svg_labels.h"
#include "render/svg_legend.h"
#include "render/svg_parts.h"

namespace qcli {
namespace {

using svg::AxisScale;
using svg::Circle;
using svg::Cross;
using svg::Diamond;
using svg::Escape;
using svg::kColours;
using svg::LegendEntry;
using svg::OffScale;
using svg::Panel;
using svg::Range;

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// The dash of each output's lines where the outputs share a panel and the colours go to the
// titrations.
constexpr const char* kDashes[] = {"", "7,4", "2,3", "9,3,2,3", "4,2,1,2", "12,5"};

// The font size of the series labels.
constexpr double kSeriesFont = 11;

// How far (in pixels) a curve may be drawn beyond its panel before it is cut: it is clipped
// there anyway, and a renderer need not meet coordinates of 10^12.
constexpr double kBeyond = 2000;

bool Ordinary(const Point& p) { return p.use == 'Y' || p.use == 'N'; }

// The computed curves: the smooth ones when the fit has them, else lines through the computed
// values of each series.
std::vector<Curve> CurvesOf(const FitResult& fit) {
  if (!fit.curves.empty()) return fit.curves;
  std::vector<Curve> curves;
  for (size_t i = 0; i < fit.series.size(); ++i)
    for (size_t o = 0; o < fit.model->outputs.size(); ++o) {
      Curve c{o, i, {}};
      for (size_t k : fit.series[i]) c.xy.emplace_back(fit.axis.values[k], fit.points[k].computed[o]);
      curves.push_back(c);
    }
  return curves;
}

// The series of every point; kNone for a point in none (one searching a datum).
std::vector<size_t> SeriesOfPoints(const FitResult& fit) {
  std::vector<size_t> of(fit.points.size(), kNone);
  for (size_t i = 0; i < fit.series.size(); ++i)
    for (size_t k : fit.series[i]) of[k] = i;
  return of;
}

// The x value as the x range holds it: its decimal logarithm on a logarithmic axis.
double AxisUnit(const PlotAxis& axis, double x) { return axis.log ? std::log10(x) : x; }

// What the plot shows: the x range of the points it can draw; for each output the range of the
// observed and computed values at the fitted points (a nonsense value computed at a point not
// fitted does not stretch it; such a point is drawn at the edge), and of their residuals.
struct Ranges {
  Range x;
  std::vector<Range> y, residual;
};

Ranges RangesOf(const FitResult& fit, const std::vector<Curve>& curves) {
  const size_t outputs = fit.model->outputs.size();
  Ranges r{{}, std::vector<Range>(outputs), std::vector<Range>(outputs)};
  for (size_t k = 0; k < fit.points.size(); ++k) {
    const Point& p = fit.points[k];
    if (Drawable(fit.axis, fit.axis.values[k])) r.x.Add(AxisUnit(fit.axis, fit.axis.values[k]));
    if (p.use != 'Y' || !p.solved) continue;
    for (size_t o = 0; o < outputs; ++o) {
      for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i) {
        r.y[o].Add(p.obs[o][i]);
        r.residual[o].Add(fit.statistics.points[k][o].deviations[i]);
      }
      r.y[o].Add(p.computed[o]);
    }
  }
  // An output without a fitted value: whatever there is of it.
  for (size_t o = 0; o < outputs; ++o) {
    if (!r.y[o].Empty()) continue;
    for (const Point& p : fit.points)
      for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i) r.y[o].Add(p.obs[o][i]);
    for (const Curve& c : curves)
      if (c.output == o)
        for (auto [x, y] : c.xy) r.y[o].Add(y);
  }
  return r;
}

// Outputs share one panel unless each has a colour per titration (up to four outputs) or their
// values lie far apart: two to four outputs whose widest range is under 0.35 of the range of all
// get a panel each.
std::vector<std::vector<size_t>> PanelGroups(const std::vector<Range>& y, bool by_series) {
  const size_t outputs = y.size();
  Range all;
  double spans = 0;
  for (const Range& r : y)
    if (!r.Empty()) all.Add(r.lo), all.Add(r.hi), spans = std::max(spans, r.hi - r.lo);
  const bool apart = !all.Empty() && spans < 0.35 * (all.hi - all.lo);
  const bool separate = outputs > 1 && outputs <= 4 && (by_series || apart);
  std::vector<std::vector<size_t>> groups;
  if (separate)
    for (size_t o = 0; o < outputs; ++o) groups.push_back({o});
  else {
    groups.emplace_back();
    for (size_t o = 0; o < outputs; ++o) groups.back().push_back(o);
  }
  return groups;
}

bool Distinct(const std::vector<std::string>& labels) {
  return std::set<std::string>(labels.begin(), labels.end()).size() == labels.size();
}

// Adds "<name> <value>" to every series' label for each quantity (value(k, n) at point k) that
// is the same at every point of a series but not in every series.
template <class Value>
void AddSetApart(const FitResult& fit, std::vector<std::string>& labels, size_t count,
                 const std::vector<std::string>& names, Value value) {
  const auto& series = fit.series;
  for (size_t n = 0; n < count; ++n) {
    bool constant = true, differs = false;
    for (const auto& one : series) {
      for (size_t k : one) constant &= value(k, n) == value(one.front(), n);
      differs |= value(one.front(), n) != value(series.front().front(), n);
    }
    if (!constant || !differs) continue;
    for (size_t i = 0; i < series.size(); ++i)
      labels[i] += fmt::format("{}{} {:g}", labels[i].empty() ? "" : ", ", names[n], value(series[i].front(), n));
  }
}

// Labels of the series: the conditions that set one titration apart from the others, else (or
// where those leave two alike) the species data that do, else the titration's number.
std::vector<std::string> SeriesLabels(const FitResult& fit) {
  const ModelFile& m = *fit.model;
  const auto& pts = fit.points;
  std::vector<std::string> labels(fit.series.size());
  if (fit.series.size() <= 1) return labels;
  std::vector<std::string> conditions, species;
  for (const auto& c : m.conditions) conditions.push_back(c.label);
  for (const auto& s : m.species) species.push_back(s.label);
  AddSetApart(fit, labels, m.conditions.size(), conditions, [&](size_t k, size_t n) { return pts[k].conditions[n]; });
  if (!Distinct(labels))
    AddSetApart(fit, labels, m.species.size(), species, [&](size_t k, size_t n) { return pts[k].data[n]; });
  if (!Distinct(labels))
    for (size_t i = 0; i < labels.size(); ++i)
      labels[i] = fmt::format("titration {}{}{}", i + 1, labels[i].empty() ? "" : ": ", labels[i]);
  return labels;
}

// The fitted constants for the legend, with their asymptotic standard errors where the fit
// gives them.
std::vector<std::string> FittedLines(const FitResult& fit, bool& any_se) {
  std::vector<std::string> lines;
  any_se = false;
  for (const ParameterResult& p : fit.parameters) {
    any_se |= p.has_se;
    if (p.fixed) continue;
    lines.push_back(p.has_se ? fmt::format("{} = {}", p.label, svg::WithError(p.value, p.se))
                             : fmt::format("{} = {:.5g}{}", p.label, p.value, p.tied ? " (tied)" : ""));
  }
  return lines;
}

// The points the axis cannot draw: without a value of x, and at x <= 0 on a logarithmic axis.
struct Omitted {
  size_t no_value = 0, not_positive = 0;
};

Omitted OmittedOf(const PlotAxis& axis) {
  Omitted o;
  for (double x : axis.values)
    if (!std::isfinite(x))
      ++o.no_value;
    else if (!Drawable(axis, x))
      ++o.not_positive;
  return o;
}

// Sizes of the drawing: the panels left, the legend right of them.
struct Layout {
  double left = 90, plot_width = 560, top = 50;
  double main_height, resid_height, group_height, height;
};

Layout LayoutOf(size_t groups, bool note) {
  Layout l;
  const double count = static_cast<double>(groups);
  l.main_height = groups == 1 ? 360 : std::max(150.0, 440.0 / count);
  l.resid_height = groups == 1 ? 130 : std::max(90.0, 200.0 / count);
  l.group_height = l.main_height + 16 + l.resid_height + 30;
  l.height = l.top + l.group_height * count + 50 + (note ? 18 : 0);
  return l;
}

std::string Header(double width, double height, const Layout& l, const std::string& title) {
  std::string s = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
      "font-family=\"Helvetica, Arial, sans-serif\">\n",
      width, height, width, height);
  s += "<style>.grid{stroke:#e6e6e6;stroke-width:1}.minor{stroke:#f2f2f2;stroke-width:1}"
       ".tick{stroke:#444;stroke-width:1}.frame{fill:none;stroke:#444;stroke-width:1}"
       ".ticklabel{font-size:12px;fill:#333}.label{font-size:14px;fill:#222}"
       ".title{font-size:16px;font-weight:bold;fill:#222}.legend{font-size:13px;fill:#222}"
       ".fitted{font-size:11px;fill:#555}.note{font-size:11px;fill:#555}"
       ".series{font-size:11px;font-weight:bold;stroke:#fff;stroke-width:3px;stroke-linejoin:round;"
       "paint-order:stroke}.leader{stroke-width:1}.zero{stroke:#555;stroke-width:1;stroke-dasharray:5,4}</style>\n";
  s += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", width, height);
  s += fmt::format("<text x=\"{}\" y=\"30\" text-anchor=\"middle\" class=\"title\">{}</text>\n",
                   l.left + l.plot_width / 2, Escape(title.empty() ? "Quellar fit" : title));
  return s;
}

std::string VerticalLabel(double y, const std::string& text) {
  return fmt::format(
      "<text transform=\"translate({:.1f},{:.1f}) rotate(-90)\" text-anchor=\"middle\" class=\"label\">{}</text>\n",
      22.0, y, text);
}

std::string ClipPath(const std::string& id, const Panel& p) {
  return fmt::format("<clipPath id=\"{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/></clipPath>\n", id,
                     p.left, p.top, p.width, p.height);
}

// The drawing, built group of outputs by group.
struct Figure {
  const FitResult& fit;
  std::vector<Curve> curves;
  Ranges ranges;
  bool by_series;  // a colour per titration
  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> series_of;
  std::vector<std::string> series_label;
  Omitted omitted;
  Layout layout;
  // Set while drawing, read by the legend and the x label.
  bool any_excluded = false, any_datum = false, any_off_scale = false;
  double resid_bottom = 0;
  int x_scale = 0;

  explicit Figure(const FitResult& f)
      : fit(f),
        curves(CurvesOf(f)),
        ranges(RangesOf(f, curves)),
        by_series(f.series.size() > 1),
        groups(PanelGroups(ranges.y, by_series)),
        series_of(SeriesOfPoints(f)),
        series_label(SeriesLabels(f)),
        omitted(OmittedOf(f.axis)) {
    layout = LayoutOf(groups.size(), omitted.no_value + omitted.not_positive > 0);
    ranges.x.Pad(0.04);
  }

  const char* Colour(size_t series, size_t output) const {
    if (!by_series) return kColours[output % 12];
    return series == kNone ? "#555" : kColours[series % 12];
  }

  const char* Dash(size_t g, size_t output) const {
    return by_series && groups[g].size() > 1 ? kDashes[output % std::size(kDashes)] : "";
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
    const double top = l.top + l.group_height * static_cast<double>(g);
    return {Panel{l.left, top, l.plot_width, l.main_height, ranges.x, y, fit.axis.log},
            Panel{l.left, top + l.main_height + 16, l.plot_width, l.resid_height, ranges.x, r, fit.axis.log}};
  }

  // Axes, the zero line of the residuals and the labels of both panels.
  std::string Frames(size_t g, const Panel& main, const Panel& resid) {
    const std::vector<size_t>& group = groups[g];
    AxisScale main_scale, resid_scale;
    std::string s = svg::Axes(main, false, groups.size() == 1 ? 6 : 4, main_scale);
    s += svg::Axes(resid, g + 1 == groups.size(), 3, resid_scale);
    x_scale = resid_scale.x;
    s += svg::Line(resid.left, resid.Y(0), resid.Right(), resid.Y(0), "zero");
    const std::string ylabel = group.size() == 1 ? fit.model->outputs[group[0]].label : "observed and computed";
    s += VerticalLabel(main.top + main.height / 2, Escape(ylabel) + svg::ExponentSuffix(main_scale.y));
    s += VerticalLabel(resid.top + resid.height / 2, "residual" + svg::ExponentSuffix(resid_scale.y));
    return s;
  }

  // A curve in pixels: a gap (a point that is not finite) where the axis cannot place x.
  std::vector<svg::Pixel> Pixels(const Curve& c, const Panel& main) const {
    std::vector<svg::Pixel> path;
    for (auto [x, y] : c.xy) {
      const double X = main.X(x), Y = main.Y(y);
      if (!Drawable(fit.axis, x) || !std::isfinite(Y))
        path.push_back({NAN, NAN});
      else
        path.push_back({X, std::clamp(Y, main.top - kBeyond, main.Bottom() + kBeyond)});
    }
    return path;
  }

  std::string CurvePaths(size_t g, const Panel& main, std::vector<svg::DrawnCurve>& drawn) const {
    std::string s;
    const std::vector<size_t>& group = groups[g];
    for (const Curve& c : curves) {
      if (std::find(group.begin(), group.end(), c.output) == group.end()) continue;
      drawn.push_back({c.series, Pixels(c, main)});
      std::string path;
      bool open = false;
      for (const svg::Pixel& p : drawn.back().path) {
        if (!std::isfinite(p.x))
          open = false;
        else
          path += fmt::format("{}{:.1f},{:.1f}", open ? " L" : path.empty() ? "M" : " M", p.x, p.y), open = true;
      }
      if (path.empty()) continue;
      const char* dash = Dash(g, c.output);
      s += fmt::format(
          "<path class=\"curve\" d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\" stroke-linejoin=\"round\" "
          "stroke-opacity=\"0.85\"{}/>\n",
          path, Colour(c.series, c.output), *dash ? fmt::format(" stroke-dasharray=\"{}\"", dash) : "");
    }
    return s;
  }

  // A value at x, drawn in panel p: its marker, or a triangle at the edge it lies beyond.
  // Returns the marker (empty for a triangle) and where it stands.
  std::string Mark(const Panel& p, double X, double value, char use, const char* colour, std::string& edge_marks,
                   std::vector<svg::Pixel>* markers) {
    const double Y = p.Y(value);
    if (!std::isfinite(Y) || Y < p.top || Y > p.Bottom()) {
      const bool up = !(Y > p.Bottom());
      edge_marks += OffScale(X, up ? p.top : p.Bottom(), up, colour);
      any_off_scale = true;
      return "";
    }
    if (markers) markers->push_back({X, Y});
    if (use == 'Y') return Circle(X, Y, colour);
    if (use == 'N') return any_excluded = true, Cross(X, Y, colour);
    any_datum = true;
    return Diamond(X, Y, colour);
  }

  // Every observation: circles at fitted points, crosses at points not fitted, diamonds at
  // points searching a datum.
  std::string Observations(size_t g, const Panel& main, std::string& edge_marks, std::vector<svg::Pixel>& markers) {
    std::string s;
    for (size_t o : groups[g])
      for (size_t k = 0; k < fit.points.size(); ++k) {
        const Point& p = fit.points[k];
        if (!Drawable(fit.axis, fit.axis.values[k])) continue;
        const double X = main.X(fit.axis.values[k]);
        for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i)
          s += Mark(main, X, p.obs[o][i], p.use, Colour(series_of[k], o), edge_marks, &markers);
      }
    return s;
  }

  // The residual of every observation at an ordinary point.
  std::string Residuals(size_t g, const Panel& resid, std::string& edge_marks) {
    std::string s;
    for (size_t o : groups[g])
      for (size_t k = 0; k < fit.points.size(); ++k) {
        const Point& p = fit.points[k];
        if (!Ordinary(p) || !Drawable(fit.axis, fit.axis.values[k])) continue;
        const double X = resid.X(fit.axis.values[k]);
        for (size_t i = 0; i < static_cast<size_t>(p.count[o]); ++i)
          s += Mark(resid, X, fit.statistics.points[k][o].deviations[i], p.use, Colour(series_of[k], o), edge_marks,
                    nullptr);
      }
    return s;
  }

  // Each series' label beside one of its curves in the panel, in the series' colour. Beyond
  // twelve titrations the colours repeat and the labels would bury the curves: the legend alone
  // names them.
  std::string SeriesLabelTexts(const Panel& main, const std::vector<svg::DrawnCurve>& drawn,
                               const std::vector<svg::Pixel>& markers) const {
    if (!by_series || series_label.size() > std::size(kColours)) return "";
    const svg::Box panel{main.left, main.top, main.Right(), main.Bottom()};
    const auto labels = svg::PlaceSeriesLabels(panel, drawn, markers, series_label, kSeriesFont);
    std::string s;
    for (size_t i = 0; i < labels.size(); ++i) {
      if (!labels[i]) continue;
      const svg::PlacedLabel& l = *labels[i];
      if (l.leader)
        s += fmt::format(
            "<line class=\"leader\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\"/>\n"
            "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\" fill=\"{}\"/>\n",
            l.from.x, l.from.y, l.to.x, l.to.y, Colour(i, 0), l.to.x, l.to.y, Colour(i, 0));
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"series\" fill=\"{}\">{}</text>\n", l.box.x0 + 1,
                       l.box.y1 - 0.22 * kSeriesFont, Colour(i, 0), Escape(series_label[i]));
    }
    return s;
  }

  std::string Group(size_t g) {
    auto [main, resid] = Panels(g);
    resid_bottom = resid.Bottom();
    std::string s = Frames(g, main, resid);
    std::string edge_marks;
    std::vector<svg::DrawnCurve> drawn;
    std::vector<svg::Pixel> markers;
    const std::string id = fmt::format("panel{}", g), resid_id = fmt::format("resid{}", g);
    s += ClipPath(id, main) + fmt::format("<g clip-path=\"url(#{})\">\n", id);
    s += CurvePaths(g, main, drawn);
    s += Observations(g, main, edge_marks, markers) + "</g>\n";
    s += ClipPath(resid_id, resid) + fmt::format("<g clip-path=\"url(#{})\">\n", resid_id);
    s += Residuals(g, resid, edge_marks) + "</g>\n";
    s += edge_marks;
    return s + SeriesLabelTexts(main, drawn, markers);
  }

  // The x axis' label, and beneath it how many points it leaves out.
  std::string XLabel() const {
    const PlotAxis& axis = fit.axis;
    std::string xlabel = !axis.label.empty() ? axis.label
                         : axis.name == axis.description || axis.description.empty()
                             ? axis.name
                             : fmt::format("{}  ({})", axis.name, axis.description);
    const double centre = layout.left + layout.plot_width / 2;
    std::string s = fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"label\">{}</text>\n",
                                centre, resid_bottom + 44, Escape(xlabel) + svg::ExponentSuffix(x_scale));
    std::vector<std::string> notes;
    auto points = [](size_t n) { return fmt::format("{} point{}", n, n == 1 ? "" : "s"); };
    if (omitted.no_value) notes.push_back(points(omitted.no_value) + " without a value of x");
    if (omitted.not_positive) notes.push_back(points(omitted.not_positive) + " at x \u2264 0 on the logarithmic axis");
    if (!notes.empty())
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"note\">not drawn: {}</text>\n",
                       centre, resid_bottom + 62, Escape(fmt::format("{}", fmt::join(notes, "; "))));
    return s;
  }

  // The legend: the outputs (or the titrations, when each has a colour), the markers in use,
  // and the fitted constants.
  std::vector<LegendEntry> Legend() const {
    std::vector<LegendEntry> e;
    auto marked = [&](std::string text, const char* colour) {
      LegendEntry entry;
      entry.text = std::move(text);
      entry.colour = colour;
      return entry;
    };
    if (!by_series)
      for (size_t o = 0; o < fit.model->outputs.size(); ++o) {
        e.push_back(marked(fit.model->outputs[o].label, kColours[o % 12]));
        e.back().line = e.back().circle = true;
      }
    else {
      for (size_t i = 0; i < series_label.size(); ++i) {
        e.push_back(marked(series_label[i], Colour(i, 0)));
        e.back().line = e.back().circle = true;
      }
      for (size_t g = 0; g < groups.size(); ++g)
        for (size_t o : groups[g])
          if (groups[g].size() > 1) {
            e.push_back(marked(fit.model->outputs[o].label, "#555"));
            e.back().line = true;
            e.back().dash = Dash(g, o);
            e.back().space = o == groups[g].front() ? 8 : 0;
          }
    }
    e.push_back(marked("observed", "#555"));
    e.back().circle = true;
    e.back().space = 8;
    e.push_back(marked("computed", "#555"));
    e.back().line = true;
    if (any_excluded) e.push_back(marked("not fitted (N)", "#555")), e.back().cross = true;
    if (any_datum) e.push_back(marked("datum searched", "#555")), e.back().diamond = true;
    if (any_off_scale) e.push_back(marked("beyond the axis", "#555")), e.back().off_scale = true;
    bool any_se = false;
    const std::vector<std::string> fitted = FittedLines(fit, any_se);
    if (fitted.empty()) return e;
    LegendEntry heading;
    heading.style = LegendEntry::Style::kHeading;
    heading.text = "fitted";
    heading.space = 14;
    e.push_back(heading);
    for (const std::string& line : fitted) {
      LegendEntry entry;
      entry.style = LegendEntry::Style::kSmall;
      entry.text = line;
      entry.cls = "fitted";
      e.push_back(entry);
    }
    if (any_se) {
      LegendEntry note;
      note.style = LegendEntry::Style::kSmall;
      note.text = "(\u00b1 asymptotic standard error)";
      e.push_back(note);
    }
    return e;
  }
};

}  // namespace

std::string FitSvg(const FitResult& fit) {
  Figure figure(fit);
  std::string body;
  for (size_t g = 0; g < figure.groups.size(); ++g) body += figure.Group(g);
  body += figure.XLabel();
  const Layout& l = figure.layout;
  const std::vector<LegendEntry> legend = figure.Legend();
  const svg::LegendLayout placed = svg::FlowLegend(legend, l.left + l.plot_width + 24, l.top + 4, l.height - 16);
  const double width = std::max(860.0, std::ceil(placed.right + 16));
  return Header(width, l.height, l, fit.model->title) + body + svg::LegendSvg(legend, placed) + "</svg>\n";
}

}  // namespace qcli
