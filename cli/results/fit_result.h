// Everything a fit produced, as the renderings read it: the prepared texts, the iterations, the
// parameters with their uncertainties, the final points with their statistics, the plot's axis
// and curves.
#pragma once

#include <string>
#include <vector>

#include "read/data.h"
#include "read/model_file.h"
#include "results/curves.h"
#include "results/plot_axis.h"
#include "results/statistics.h"
#include "results/warnings.h"
#include "run/module_run.h"

namespace qcli {

struct ParameterResult {
  std::string label;
  int index = 0;  // A-index
  double value = 0;
  bool has_sd = false;
  double sd = 0, relative_sd = 0, se = 0;
  bool fixed = false, tied = false, at_maximum = false;
  // "fixed", "tied", "at maximum" (comma-separated), or "adjusted".
  std::string Flags() const;
};

struct IterationRecord {
  int iteration = 0;
  double residual_variance = 0, determination = 0;
  std::vector<double> values;
};

struct FitResult {
  const ModelFile* model = nullptr;
  const DataSet* data = nullptr;
  PreparedTexts texts;
  RecordStatistics record;  // after the last parameter change, with AllSolved of the final calculation
  std::vector<IterationRecord> iterations;
  bool converged = false;
  int adjustable = 0;       // adjustable parameters left at the end
  std::string note;         // why the standard deviations are missing, or why iterating stopped
  std::vector<Point> points;  // from the final point file
  FitStatistics statistics;   // of `points`
  std::vector<ParameterResult> parameters;
  PlotAxis axis;                               // of the plot, over `points`
  std::vector<std::vector<size_t>> series;     // titrations along the axis
  std::vector<Curve> curves;                   // smooth computed curves; empty: lines through the points
  std::vector<FitWarning> warnings;            // species totals taken as 0; points the plot leaves out
};

// The parameters after Calcul_final: values, flags and, where `have_sd`, the module's SD with
// the relative SD and the asymptotic standard error SE = SD * sqrt(s2 / v).
std::vector<ParameterResult> CollectParameters(const ModuleRun& run, const ModelFile& model,
                                               const FitStatistics& statistics, bool have_sd);

}  // namespace qcli
