/*
 * Builds the SVG pieces of fit.svg: ticks for linear and logarithmic axes, the drawing of a
 * panel's axes, markers, number formats and text helpers. Axes chooses ticks and grid lines
 * through the panel's X and Y mappings. It uses AxisExponent to find a power of ten to factor out
 * of the labels, and reports it in AxisScale so the caller can append ExponentSuffix to the axis
 * label. LinearTicks and TickLabel divide by that same power, so labels and suffix agree.
 */
#include "render/svg_parts.h"

#include <fmt/format.h>

#include <algorithm>

namespace qcli::svg {
namespace {

// Rounds range/target to 1, 2, 5 or 10 times a power of ten. Example: range 37 and target 7 give
// raw 5.29, mag 1, f 5.29, so the step is 5.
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
  // Starts at the first multiple of step at or above lo. The tolerance keeps hi itself despite
  // rounding in the repeated sums, and values within it of zero become exactly 0, so no "-0" label
  // appears.
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return t;
}

std::string TickLabel(double v, double step) {
  double big = std::fabs(v);
  if (step >= 1e-4 && big < 1e6) {
    // Decimals needed to show the step. Step 0.05 gives log10 -1.30, floor -2, so 2 decimals; step
    // 5 gives 0. The 1e-9 keeps a step of exactly 0.1 at one decimal.
    int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return fmt::format("{:.{}f}", v, decimals);
  }
  if (v == 0) return "0";
  // Steps under 1e-4 or values of a million or more fall to three significant digits.
  return fmt::format("{:.3g}", v);
}

// Power of ten factored out of an axis' tick labels: 0 for ordinary ranges, else the
// exponent of the largest value (tick labels 1, 2, 3 and "(x 10^-5)" beside the axis label).
int AxisExponent(double lo, double hi, double step) {
  double big = std::max(std::fabs(lo), std::fabs(hi));
  // `!(big > 0)` also catches zero and NaN. Example: lo 0, hi 3e-5, step 5e-6 gives floor(-4.52) =
  // -5.
  if (!(big > 0) || (step >= 1e-3 && big < 1e5)) return 0;
  return static_cast<int>(std::floor(std::log10(big)));
}

// A tick of an axis at a value, with its label as SVG text ("" for none); a minor tick has a
// lighter grid line and no label.
struct Tick {
  double value;
  std::string label;
  bool minor;
};

// About `target` ticks between lo and hi, labelled with the power of ten `exponent` factored out.
std::vector<Tick> LinearTicks(double lo, double hi, int target, int& exponent) {
  const double step = NiceStep(hi - lo, target);
  exponent = AxisExponent(lo, hi, step);
  // Continuing the example: 3e-5 becomes 3 and the step 0.5, so the label reads "3.0".
  const double f = std::pow(10.0, -exponent);
  std::vector<Tick> ticks;
  for (double v : Ticks(lo, hi, target)) ticks.push_back({v, Escape(TickLabel(v * f, step * f)), false});
  return ticks;
}

// The label of the decade 10^k: a plain number from 0.001 to 10000, else 10 with a superscript.
std::string DecadeLabel(int k, bool plain) {
  if (plain) return fmt::format("{:g}", std::pow(10.0, k));
  return fmt::format("10<tspan dy=\"-5\" font-size=\"9\">{}</tspan>",
                     k < 0 ? "\u2212" + std::to_string(-k) : std::to_string(k));
}

// Ticks of a logarithmic axis from 10^lo to 10^hi: every decade labelled (every second or
// more over many decades), the multiples 2..9 between them as minor ticks (over at most six
// decades); within less than two decades the multiples 1, 2, 3 and 5 are labelled instead.
std::vector<Tick> LogTicks(double lo, double hi) {
  // first and last are the whole decades inside [lo, hi], with 1e-9 of slack for rounding.
  const int first = static_cast<int>(std::ceil(lo - 1e-9)), last = static_cast<int>(std::floor(hi + 1e-9));
  const int decades = last - first + 1;
  const bool plain = first >= -3 && last <= 4;
  // One label per decade up to eight decades, else every second, third and so on. Example: 12
  // decades give (12+7)/8 = 2. Counting from first keeps the lowest decade labelled.
  const int every = std::max(1, (decades + 7) / 8);
  std::vector<Tick> ticks;
  // Starting at floor(lo), below first, also takes the multiples in the partial decade beneath the
  // first whole one; the range test drops those outside.
  for (int k = static_cast<int>(std::floor(lo)); k <= last; ++k)
    for (int m = 1; m <= 9; ++m) {
      const double v = m * std::pow(10.0, k), u = std::log10(v);
      if (u < lo - 1e-9 || u > hi + 1e-9) continue;
      if (decades >= 2) {
        if (m == 1)
          ticks.push_back({v, (k - first) % every == 0 ? DecadeLabel(k, plain) : "", false});
        else if (decades <= 6)
          ticks.push_back({v, "", true});
      } else {
        // Within less than two decades, e.g. from 2 to 40, the labels are 2, 3, 5, 10, 20, 30 as
        // plain numbers.
        const bool major = m == 1 || m == 2 || m == 3 || m == 5;
        ticks.push_back({v, major ? fmt::format("{:g}", v) : "", !major});
      }
    }
  return ticks;
}

}  // namespace

const char* const kColours[12] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
                                  "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#393b79", "#637939"};

std::string Line(double x1, double y1, double x2, double y2, const char* cls) {
  return fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"{}\"/>\n", x1, y1, x2, y2,
                     cls);
}

void Range::Add(double v) {
  // Non-finite values are ignored, so a range fed only NaN stays empty.
  if (!std::isfinite(v)) return;
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

void Range::Pad(double fraction) {
  if (!(lo <= hi)) lo = 0, hi = 1;
  double w = hi - lo;
  // A single value gets a tenth of itself as width. Example: 50 with fraction 0.06 becomes [49.7,
  // 50.3]; 0 gets width 1.
  if (w <= 0) w = std::fabs(lo) > 0 ? std::fabs(lo) * 0.1 : 1;
  lo -= w * fraction;
  hi += w * fraction;
}

std::string Axes(const Panel& p, bool x_labels, int y_target, AxisScale& scale) {
  std::string s;
  // The y step is computed with the same target as the Ticks call below, so the exponent matches
  // the ticks drawn.
  double ystep = NiceStep(p.y.hi - p.y.lo, y_target);
  std::vector<Tick> xticks = p.log_x ? LogTicks(p.x.lo, p.x.hi) : LinearTicks(p.x.lo, p.x.hi, 7, scale.x);
  // Decade labels on a logarithmic axis carry their own power, so nothing is factored out.
  if (p.log_x) scale.x = 0;
  scale.y = AxisExponent(p.y.lo, p.y.hi, ystep);
  const double yf = std::pow(10.0, -scale.y);
  const double bottom = p.Bottom();
  for (const Tick& t : xticks) {
    const double X = p.X(t.value);
    s += Line(X, p.top, X, bottom, t.minor ? "minor" : "grid");
    // Ticks stand below the bottom: 3 pixels for a minor one, 5 for a major one.
    s += Line(X, bottom, X, bottom + (t.minor ? 3 : 5), "tick");
    if (x_labels && !t.label.empty())
      s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" class=\"ticklabel\">{}</text>\n", X,
                       bottom + 19, t.label);
  }
  for (double v : Ticks(p.y.lo, p.y.hi, y_target)) {
    double Y = p.Y(v);
    s += Line(p.left, Y, p.Right(), Y, "grid");
    s += Line(p.left - 5, Y, p.left, Y, "tick");
    s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"end\" class=\"ticklabel\">{}</text>\n", p.left - 8,
                     Y + 4, Escape(TickLabel(v * yf, ystep * yf)));
  }
  // The frame is drawn last so it lies over the grid lines at the panel's edges.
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
  // place is one digit below the error's leading digit, so the error keeps two significant digits.
  // Example: 1.23456 ± 0.0234 gives floor(-1.63) - 1 = -3, hence "1.235 ± 0.023".
  int place = static_cast<int>(std::floor(std::log10(error))) - 1;
  // Values of 1e9 or more, and errors that would need more than twelve decimals, use %g instead.
  if (std::fabs(value) >= 1e9 || place < -12) return fmt::format("{:.4g} \u00b1 {:.2g}", value, error);
  double quantum = std::pow(10.0, place);
  int decimals = std::max(0, -place);
  return fmt::format("{:.{}f} \u00b1 {:.{}f}", std::round(value / quantum) * quantum, decimals,
                     std::round(error / quantum) * quantum, decimals);
}

std::string Circle(double x, double y, const char* colour) {
  return fmt::format(
      "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3.6\" fill=\"white\" stroke=\"{}\" stroke-width=\"1.6\"/>\n", x, y,
      colour);
}

std::string Cross(double x, double y, const char* colour) {
  // Starts at the top-left corner and draws two 7-pixel diagonals crossing at (x, y).
  return fmt::format("<path d=\"M{:.1f},{:.1f}l7,7m0,-7l-7,7\" stroke=\"{}\" stroke-width=\"1.6\" fill=\"none\"/>\n",
                     x - 3.5, y - 3.5, colour);
}

std::string Diamond(double x, double y, const char* colour) {
  // Starts at the top vertex, 4.5 above y, and runs clockwise.
  return fmt::format("<path d=\"M{:.1f},{:.1f}l4.5,4.5l-4.5,4.5l-4.5,-4.5z\" fill=\"{}\" stroke=\"{}\"/>\n", x, y - 4.5,
                     colour, colour);
}

std::string OffScale(double x, double edge, bool up, const char* colour) {
  // The tip stands 2 pixels beyond the edge and the base 7 back from it, so 5 pixels of the
  // triangle lie inside the panel.
  const double tip = up ? edge - 2 : edge + 2, base = up ? tip + 7 : tip - 7;
  return fmt::format("<path d=\"M{:.1f},{:.1f}L{:.1f},{:.1f}L{:.1f},{:.1f}z\" fill=\"{}\"/>\n", x, tip, x - 4.5, base,
                     x + 4.5, base, colour);
}

double TextWidth(const std::string& text, double size) {
  size_t characters = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a multibyte character
  // such as ± counts once.
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return 0.62 * size * static_cast<double>(characters);
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

}  // namespace qcli::svg
