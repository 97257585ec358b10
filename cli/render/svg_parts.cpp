#include "render/svg_parts.h"

#include <fmt/format.h>

#include <algorithm>

namespace qcli::svg {
namespace {

double NiceStep(double range, int target) {
  double raw = range / target;
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double f = raw / mag;
  double nice = f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10;
  return nice * mag;
}

std::vector<double> Ticks(double lo, double hi, int target) {
  std::vector<double> t;
  double step = NiceStep(hi - lo, target);
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return t;
}

std::string TickLabel(double v, double step) {
  double big = std::fabs(v);
  if (step >= 1e-4 && big < 1e6) {
    int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return fmt::format("{:.{}f}", v, decimals);
  }
  if (v == 0) return "0";
  return fmt::format("{:.3g}", v);
}

// Power of ten factored out of an axis' tick labels: 0 for ordinary ranges, else the
// exponent of the largest value (tick labels 1, 2, 3 and "(x 10^-5)" beside the axis label).
int AxisExponent(double lo, double hi, double step) {
  double big = std::max(std::fabs(lo), std::fabs(hi));
  if (!(big > 0) || (step >= 1e-3 && big < 1e5)) return 0;
  return static_cast<int>(std::floor(std::log10(big)));
}

}  // namespace

const char* const kColours[12] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
                                  "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#393b79", "#637939"};

std::string Line(double x1, double y1, double x2, double y2, const char* cls) {
  return fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"{}\"/>\n", x1, y1, x2, y2,
                     cls);
}

void Range::Add(double v) {
  if (!std::isfinite(v)) return;
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

void Range::Pad(double fraction) {
  if (!(lo <= hi)) lo = 0, hi = 1;
  double w = hi - lo;
  if (w <= 0) w = std::fabs(lo) > 0 ? std::fabs(lo) * 0.1 : 1;
  lo -= w * fraction;
  hi += w * fraction;
}

std::string Axes(const Panel& p, bool x_labels, int y_target, AxisScale& scale) {
  std::string s;
  double xstep = NiceStep(p.x.hi - p.x.lo, 7), ystep = NiceStep(p.y.hi - p.y.lo, y_target);
  scale.x = AxisExponent(p.x.lo, p.x.hi, xstep);
  scale.y = AxisExponent(p.y.lo, p.y.hi, ystep);
  const double xf = std::pow(10.0, -scale.x), yf = std::pow(10.0, -scale.y);
  const double bottom = p.top + p.height;
  for (double v : Ticks(p.x.lo, p.x.hi, 7)) {
    double X = p.X(v);
    s += Line(X, p.top, X, bottom, "grid");
    s += Line(X, bottom, X, bottom + 5, "tick");
    if (x_labels)
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"ticklabel\">{}</text>\n", X,
                       bottom + 19, Escape(TickLabel(v * xf, xstep * xf)));
  }
  for (double v : Ticks(p.y.lo, p.y.hi, y_target)) {
    double Y = p.Y(v);
    s += Line(p.left, Y, p.left + p.width, Y, "grid");
    s += Line(p.left - 5, Y, p.left, Y, "tick");
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"end\" class=\"ticklabel\">{}</text>\n", p.left - 8,
                     Y + 4, Escape(TickLabel(v * yf, ystep * yf)));
  }
  s += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" class=\"frame\"/>\n", p.left,
                   p.top, p.width, p.height);
  return s;
}

std::string ExponentSuffix(int exponent) {
  if (exponent == 0) return "";
  return fmt::format(" (\u00d7 10<tspan dy=\"-6\" font-size=\"10\">{}</tspan><tspan dy=\"6\">)</tspan>",
                     exponent < 0 ? "\u2212" + std::to_string(-exponent) : std::to_string(exponent));
}

std::string WithError(double value, double error) {
  if (!(error > 0) || !std::isfinite(error) || !std::isfinite(value)) return fmt::format("{:.5g}", value);
  int place = static_cast<int>(std::floor(std::log10(error))) - 1;
  if (std::fabs(value) >= 1e9 || place < -12) return fmt::format("{:.4g} \u00b1 {:.2g}", value, error);
  double quantum = std::pow(10.0, place);
  int decimals = std::max(0, -place);
  return fmt::format("{:.{}f} \u00b1 {:.{}f}", std::round(value / quantum) * quantum, decimals,
                     std::round(error / quantum) * quantum, decimals);
}

std::string Circle(double x, double y, const char* colour) {
  return fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3.6\" fill=\"white\" stroke=\"{}\" stroke-width=\"1.6\"/>\n",
                     x, y, colour);
}

std::string Cross(double x, double y, const char* colour) {
  return fmt::format("<path d=\"M{:.1f},{:.1f}l7,7m0,-7l-7,7\" stroke=\"{}\" stroke-width=\"1.6\" fill=\"none\"/>\n",
                     x - 3.5, y - 3.5, colour);
}

std::string Diamond(double x, double y, const char* colour) {
  return fmt::format("<path d=\"M{:.1f},{:.1f}l4.5,4.5l-4.5,4.5l-4.5,-4.5z\" fill=\"{}\" stroke=\"{}\"/>\n", x,
                     y - 4.5, colour, colour);
}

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

}  // namespace qcli::svg
