// The legend of fit.svg: entries with their markers, headings and the lines of the fitted
// constants, flowed down from the top and into a further column wherever the next entry would
// run past the bottom, so that no entry leaves the picture however many there are.
#pragma once

#include <string>
#include <vector>

namespace qcli::svg {

struct LegendEntry {
  enum class Style { kMarked, kHeading, kSmall };
  Style style = Style::kMarked;
  std::string text;  // plain text; escaped when drawn
  // kMarked: what stands before the text, drawn in `colour`.
  const char* colour = "#555";
  bool line = false, circle = false, cross = false, diamond = false, off_scale = false;
  std::string dash;  // of the line; "" for a solid one
  double space = 0;  // above the entry, unless it heads a column
  std::string cls;   // kSmall: the style class of the text (the plot's tests find its lines by it)
};

// Where the entries go: the left edge, top and bottom of the region; where each entry stands.
struct LegendLayout {
  std::vector<double> x, y;
  double right = 0;  // the right edge of the widest column's text
};

LegendLayout FlowLegend(const std::vector<LegendEntry>& entries, double left, double top, double bottom);

std::string LegendSvg(const std::vector<LegendEntry>& entries, const LegendLayout& layout);

}  // namespace qcli::svg
