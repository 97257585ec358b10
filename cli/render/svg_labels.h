// Labels of the series of fit.svg placed beside their curves: each one next to a curve of its
// own series, inside the panel, clear of the other labels, and where the other curves and the
// markers leave it the most room, so that a reader can tell which curve it names. Where a curve
// runs too close to others for that, its label stands in the nearest free space with a leader
// line to the curve.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qcli::svg {

struct Pixel {
  double x, y;
};

// A rectangle in SVG coordinates.
struct Box {
  double x0, y0, x1, y1;
};

// A curve as drawn, in SVG coordinates; a gap in it is a point that is not finite.
struct DrawnCurve {
  size_t series;
  std::vector<Pixel> path;
};

// A label placed: its box; where no spot beside a curve of its series has room, the label stands
// in free space and a leader runs from `from` on the box to `to` on the curve.
struct PlacedLabel {
  Box box;
  bool leader = false;
  Pixel from{0, 0}, to{0, 0};
};

// For every series i with a label `labels[i]` (not empty) and a curve in the panel: where its
// label goes, at font size `size`, with the text's baseline at y1 - 0.22 size. `markers` are the
// observation markers drawn in the panel.
std::vector<std::optional<PlacedLabel>> PlaceSeriesLabels(const Box& panel, const std::vector<DrawnCurve>& curves,
                                                          const std::vector<Pixel>& markers,
                                                          const std::vector<std::string>& labels, double size);

}  // namespace qcli::svg
