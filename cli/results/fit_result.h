// Everything a fit produced, as the renderings read it: the prepared texts, the iterations, the
// parameters with their uncertainties, the final points with their statistics, the plot's axis
// and curves.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "fit/problem.h"
#include "fit/trust_region.h"
#include "read/data.h"
#include "read/model_file.h"
#include "results/curves.h"
#include "results/monte_carlo.h"
#include "results/plot_axis.h"
#include "results/speciation.h"
#include "results/statistics.h"
#include "results/warnings.h"
#include "run/module_run.h"

namespace qcli {

struct ParameterResult {
  std::string label;
  int index = 0;  // A-index
  double value = 0;
  bool has_sd = false;  // the module's SD (module engine)
  double sd = 0, relative_sd = 0;
  bool has_se = false;  // the conventional asymptotic standard error
  double se = 0;
  bool log10 = false;        // fitted on the log10 scale (trust region)
  bool has_log10 = false;    // a positive value: its decimal logarithm, with the SE where there is one
  double log10_value = 0, log10_se = 0;
  bool has_ci = false;       // the 95% confidence interval value -/+ t(0.975, n - p) SE, where there is an SE
  double ci_low = 0, ci_high = 0;
  bool constant = false;     // marked `constant = true`: the report shows its log10 too
  bool fixed = false, tied = false, at_maximum = false, at_minimum = false;
  // "fixed", "tied", "at minimum", "at maximum" (comma-separated), or "adjusted".
  std::string Flags() const;
};

struct IterationRecord {
  int iteration = 0;
  double residual_variance = 0, determination = 0;  // the module's record (module engine)
  double weighted_ss = 0;                           // sum w r^2 (trust region)
  bool step_accepted = true;                        // false: a refused trial step (trust region)
  std::vector<double> values;
};

struct FitResult {
  Engine engine = Engine::kModule;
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
  int degrees_of_freedom = 0;  // observations at fitted points - adjustable parameters
  double t_quantile = 0;       // Student's t at 0.975 on them: the 95% intervals' half-width / SE

  // The trust region's outcome: the test that ended it (Ceres's message), its steps, and over
  // the adjustable parameters `adjusted` (A-indices from 0) the covariance s^2 (J^T W J)^-1 of
  // their values and the correlation matrix, row-major; both empty without standard errors.
  std::string stop;
  int accepted_steps = 0, refused_steps = 0;
  std::vector<size_t> adjusted;
  std::vector<double> covariance, correlation;
  std::vector<double> free;  // free value of every species at every point [points x species]
  Speciation speciation;          // of `free` (trust region); empty with the module's engine
  MonteCarloSummary monte_carlo;  // --monte-carlo: the draws and what they say; ran = false without

  // The iterations the fit made: the module's parameter changes, or the trust region's steps
  // taken and refused (its records also hold the start, iteration 0).
  int IterationCount() const {
    return engine == Engine::kModule ? static_cast<int>(iterations.size()) : accepted_steps + refused_steps;
  }
};

// The parameters after Calcul_final: values, flags and, where `have_sd`, the module's SD with
// the relative SD and the asymptotic standard error SE = SD * sqrt(s2 / v).
std::vector<ParameterResult> CollectParameters(const ModuleRun& run, const ModelFile& model,
                                               const FitStatistics& statistics, bool have_sd);

// The trust region's parameters: values, flags, and where the covariance exists the standard
// errors sqrt(s2 [(J^T W J)^-1]aa), of the decimal logarithm too (SE / (value ln 10), the same
// whether the fit moved the value or its logarithm), a tied parameter's through its tie's gradient.
// Fills the fit's covariance and correlation.
std::vector<ParameterResult> CollectTrustRegionParameters(const ModelFile& model, const ParameterMap& map,
                                                          const TrustRegionResult& engine, FitResult& fit);

// The 95% confidence interval of every parameter with an SE (Student's t on the fit's degrees of
// freedom), and the log10 column's flag of the parameters marked constant.
void AddConfidenceIntervals(FitResult& fit);

}  // namespace qcli
