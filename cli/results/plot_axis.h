// The x axis of the plot and the titrations drawn along it.
#pragma once

#include <string>
#include <vector>

#include "read/data.h"
#include "read/model_file.h"

namespace qcli {

// The x column of the plot: a data column name, what it holds, and its value at each point.
struct PlotAxis {
  std::string name;
  std::string description;
  std::vector<double> values;
};

// The model file's [plot] x, else the species datum or condition that varies most (relative
// spread), else the point number. Species data come from the final `points` (the module fills
// in searched data); `plot_column` holds the values of a [plot] x column that is neither a
// datum nor a condition (ReadPlotColumn).
PlotAxis ChoosePlotAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points,
                        const std::vector<double>& plot_column);

// The ordinary points (Y, N) split into series along which x runs one way in the file's order
// (a new titration starts where x turns back), each in increasing x.
std::vector<std::vector<size_t>> PlotSeries(const std::vector<double>& x, const std::vector<Point>& points);

}  // namespace qcli
