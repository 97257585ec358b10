// The pieces fit.svg is drawn with: ranges, nice ticks on linear and logarithmic axes, panels
// with their axes, markers, the width of a text and the escaping of text.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qcli::svg {

// The colours of the outputs, or of the series when a plot has several.
extern const char* const kColours[12];

// The span of a set of finite values; empty (lo > hi) until one is added.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool Empty() const { return !(lo <= hi); }
  void Add(double v);
  // Pads the range by a fraction of its width (or around a single value); an empty range becomes [0, 1] first.
  void Pad(double fraction);
};

// A plotting area in SVG coordinates and the ranges it shows. On a logarithmic x axis the x
// range holds decimal logarithms, and X of a value at or below 0 is not a number.
struct Panel {
  double left, top, width, height;
  Range x, y;
  bool log_x;
  double X(double v) const {
    const double u = !log_x ? v : v > 0 ? std::log10(v) : std::numeric_limits<double>::quiet_NaN();
    return left + (u - x.lo) / (x.hi - x.lo) * width;
  }
  double Y(double v) const { return top + height - (v - y.lo) / (y.hi - y.lo) * height; }
  double Bottom() const { return top + height; }
  double Right() const { return left + width; }
};

// Powers of ten factored out of an axis' tick labels (0: none).
struct AxisScale {
  int x = 0, y = 0;
};

// A line of the style class `cls` (grid, minor, tick, zero).
std::string Line(double x1, double y1, double x2, double y2, const char* cls);

// Frame, grid, ticks and tick labels of a panel, about 7 ticks along a linear x axis (decades,
// with the multiples between them, along a logarithmic one) and `y_target` along y; x labels
// only when `x_labels`. Sets the powers of ten factored out of the labels.
std::string Axes(const Panel& p, bool x_labels, int y_target, AxisScale& scale);

// The factor of an axis label, as SVG text: " (× 10^e)", or "" for e = 0.
std::string ExponentSuffix(int exponent);

// "value ± error" with the error to two significant digits and the value to the same place.
std::string WithError(double value, double error);

// Markers: an observation of a fitted point, of a point not fitted, of a point searching a
// datum, and of a value beyond the panel (a triangle at its edge pointing the way off).
std::string Circle(double x, double y, const char* colour);
std::string Cross(double x, double y, const char* colour);
std::string Diamond(double x, double y, const char* colour);
std::string OffScale(double x, double edge, bool up, const char* colour);

// The width a text takes at a font size, over-estimated for the sans-serif fonts the plot
// names (0.62 of the size per character; the average of digits and letters is nearer 0.55).
double TextWidth(const std::string& text, double size);

// Text with the characters of XML markup escaped.
std::string Escape(const std::string& s);

}  // namespace qcli::svg
