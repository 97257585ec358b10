// What the report warns of: a species total that the module takes as zero, and points that the
// plot cannot draw.
#pragma once

#include <string>
#include <vector>

#include "read/data.h"
#include "read/model_file.h"
#include "results/plot_axis.h"

namespace qcli {

struct FitWarning {
  std::string kind;        // "total" or "plot"
  std::string species;     // "total": the label of the species
  std::vector<int> lines;  // the data lines concerned
  std::string text;        // one line for the report
};

// One warning per species whose total, evaluated as the module evaluates it at the final
// parameter `values`, is negative, or positive but at most 1e-200, at some point: the module's
// solver takes such a total as 0 and the species as absent there (a total of exactly 0 is a
// species left out on purpose, and no warning). Totals that only the module can compute (those
// naming a free value or a list function) are not checked. `input` are the points as read,
// `points` as the module left them (with searched data filled in).
std::vector<FitWarning> TotalWarnings(const ModelFile& model, const std::vector<Point>& input,
                                      const std::vector<Point>& points, const std::vector<double>& values);

// The ordinary and datum-searching points that fit.svg cannot place on its x axis: those where a
// formula of x has no finite value, and on a logarithmic axis those at x <= 0.
std::vector<FitWarning> PlotWarnings(const PlotAxis& axis, const std::vector<Point>& points);

}  // namespace qcli
