// Smooth computed curves for the plot: the module computes the outputs at the final parameter
// values on points interpolated between neighbouring points of each titration, with the engine
// of the fit (the trust region's points are solved by the model primitives).
#pragma once

#include <utility>
#include <vector>

#include "base/engine.h"
#include "read/data.h"
#include "read/model_file.h"
#include "results/plot_axis.h"

namespace qcli {

// A computed curve of one output of one series along the plot's x axis.
struct Curve {
  size_t output = 0;
  size_t series = 0;
  std::vector<std::pair<double, double>> xy;
};

// One curve per series and output, through up to 12 steps between neighbouring points (as many
// as the module's 600 points allow), computed with every parameter fixed at `values`. Empty
// when the series have no interval, when fewer than 2 steps fit, or when the module fails.
std::vector<Curve> SmoothCurves(const ModelFile& model, const PlotAxis& axis,
                                const std::vector<std::vector<size_t>>& series, const std::vector<Point>& points,
                                const std::vector<double>& values, Engine engine);

}  // namespace qcli
