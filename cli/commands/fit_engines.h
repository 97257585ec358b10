// The two engines of quellar fit (commands/fit_module.cpp, commands/fit_trust_region.cpp), each a
// pipeline from the model file and data read and checked to the FitResult that the renderings
// read; and the steps they share (commands/fit.cpp).
#pragma once

#include <cstdio>

#include "commands/commands.h"
#include "read/data.h"
#include "read/model_file.h"
#include "results/fit_result.h"

namespace qcli {

// The model file of a fit with `engine`: read and checked, with something to fit.
ModelFile ReadFitModel(const std::string& path, Engine engine);

// The module's own iteration through the four entry points.
void FitWithModule(const FitOptions& options, const PlotX& plot_x, std::FILE* trace, FitResult& fit);
// The trust region on the model primitives.
void FitWithTrustRegion(const FitOptions& options, const PlotX& plot_x, std::FILE* trace, FitResult& fit);

// The stream of the progress lines: standard error when standard output carries report.json.
std::FILE* ProgressStream(const FitOptions& options);

// The plot's axis and series, and (for the files) the smooth curves at the final `values` and the
// points the plot leaves out.
void CollectPlot(FitResult& fit, const PlotX& plot_x, bool with_files, const std::vector<double>& values);

}  // namespace qcli
