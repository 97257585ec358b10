/*
 * Lays out and draws the legend in two passes. FlowLegend walks the entries from the top and gives
 * each a position, starting a further column right of the widest text so far when the next entry
 * would pass the bottom. LegendSvg then draws each entry at those positions, index for index, so
 * it must be given the same entry vector. Both passes read the same per-style metrics.
 */
#include "render/svg_legend.h"

#include <fmt/format.h>

#include <algorithm>

#include "render/svg_parts.h"

namespace qcli::svg {
namespace {

// Font size, height and text indent of each style.
struct StyleMetrics {
  double size, height, indent;
};

StyleMetrics Metrics(const LegendEntry& e) {
  switch (e.style) {
    case LegendEntry::Style::kHeading: return {13, 20, 0};
    case LegendEntry::Style::kSmall: return {11, 16, 0};
    // kMarked: the 34-pixel indent leaves room for the 26-pixel marker line drawn before the text.
    default: return {13, 22, 34};
  }
}

constexpr double kColumnGap = 24;

// The marker of an entry centred on the line at y.
std::string Marker(const LegendEntry& e, double x, double y) {
  std::string s;
  if (e.line)
    s += fmt::format(
        "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" stroke-width=\"2\"{}/>\n", x, y,
        x + 26, y, e.colour, e.dash.empty() ? "" : fmt::format(" stroke-dasharray=\"{}\"", e.dash));
  if (e.circle) s += Circle(x + 13, y, e.colour);
  if (e.cross) s += Cross(x + 13, y, e.colour);
  if (e.diamond) s += Diamond(x + 13, y, e.colour);
  if (e.off_scale) s += OffScale(x + 13, y - 4, true, e.colour);
  return s;
}

}  // namespace

LegendLayout FlowLegend(const std::vector<LegendEntry>& entries, double left, double top, double bottom) {
  LegendLayout l;
  double x = left, y = top, column_right = left;
  for (size_t i = 0; i < entries.size(); ++i) {
    const StyleMetrics m = Metrics(entries[i]);
    // A heading keeps the entry after it in its column.
    double needed = m.height;
    if (entries[i].style == LegendEntry::Style::kHeading && i + 1 < entries.size())
      needed += Metrics(entries[i + 1]).height + entries[i + 1].space;
    // Space above an entry is skipped only for the very first one; an entry that opens a later
    // column is put at top by the branch below.
    double at = y == top ? y : y + entries[i].space;
    // `y > top` keeps a first entry from breaking even when it alone overflows. Example: bottom
    // 300, y 290 and needed 22 gives a new column at top.
    if (y > top && at + needed > bottom) {
      x = column_right + kColumnGap;
      column_right = x;
      at = top;
    }
    l.x.push_back(x);
    l.y.push_back(at);
    y = at + m.height;
    // column_right tracks the widest text of the current column only, because a break resets it to
    // the new x.
    column_right = std::max(column_right, x + m.indent + TextWidth(entries[i].text, m.size));
    l.right = std::max(l.right, column_right);
  }
  return l;
}

std::string LegendSvg(const std::vector<LegendEntry>& entries, const LegendLayout& layout) {
  std::string s;
  for (size_t i = 0; i < entries.size(); ++i) {
    const LegendEntry& e = entries[i];
    const StyleMetrics m = Metrics(e);
    // Example: a kMarked entry at y 100 has its middle at 100 + 11 - 4 = 107, and its text
    // baseline at 111.5.
    const double x = layout.x[i], y = layout.y[i] + m.height / 2 - 4;  // the entry's middle line
    const std::string text = Escape(e.text);
    switch (e.style) {
      case LegendEntry::Style::kHeading:
        s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\" font-weight=\"bold\">{}</text>\n", x,
                         y + 4.5, text);
        break;
      case LegendEntry::Style::kSmall:
        s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"{}\">{}</text>\n", x, y + 4,
                         e.cls.empty() ? "note" : e.cls, text);
        break;
      default:
        s += Marker(e, x, y);
        s += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"legend\">{}</text>\n", x + m.indent, y + 4.5, text);
    }
  }
  return s;
}

}  // namespace qcli::svg
