// The x axis of the plot and the titrations drawn along it.
#pragma once

#include <string>
#include <vector>

#include "read/data.h"
#include "read/model_file.h"

namespace qcli {

// The x axis of the plot: what it shows, its label, its scale and its value at each point.
struct PlotAxis {
  std::string name;            // the column or formula as the model file names it ("guest_total", "D2/D1")
  std::string description;     // what it holds ("D2, datum of species 'guest'"); may be empty
  std::string label;           // [plot] x_label; empty: the name and the description
  bool log = false;            // logarithmic; points at x <= 0 are not drawn
  std::vector<double> values;  // at each point; not a number where a formula has no value
  PlotX source;                // where the values come from (kChosen: the point number)
};

// The model file's [plot] x as `plot_x` gives it, else the species datum or condition that
// varies most (relative spread), else the point number. Species data come from the final
// `points` (the module fills in searched data).
PlotAxis ChoosePlotAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points,
                        const PlotX& plot_x);

// The axis' value at point `p`, which lies at `interpolated` on a straight line between two
// points of the axis: the datum, condition or formula at p; for a column the model does not
// use, and for the point number, `interpolated`.
double AxisValueAt(const PlotAxis& axis, const Point& p, double interpolated);

// The ordinary points (Y, N) split into series along which x runs one way in the file's order
// (a new titration starts where x turns back), each in increasing x (points without a value of
// x last).
std::vector<std::vector<size_t>> PlotSeries(const std::vector<double>& x, const std::vector<Point>& points);

// Whether the axis draws a point at x: a number, and above 0 on a logarithmic axis.
bool Drawable(const PlotAxis& axis, double x);

}  // namespace qcli
