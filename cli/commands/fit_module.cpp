// quellar fit --engine module: prepare the model in the module, iterate the module's parameter
// step (Changement_parametres) to convergence or the iteration limit, compute the final points
// (Calcul_final) and read them back, as any host of the module runs a fit.
#include <fmt/format.h>

#include "base/user_error.h"
#include "commands/fit_engines.h"
#include "render/render.h"
#include "run/diagnose.h"
#include "run/module_run.h"

namespace qcli {
namespace {

int AdjustableNow(const ModuleRun& run, const ModelFile& model) {
  int a = 0;
  for (int p = 1; p <= static_cast<int>(model.parameters.size()); ++p) a += run.Adjustable(p) ? 1 : 0;
  return a;
}

// After Calcul_initial: something left to adjust, and more observed point-outputs (counted
// over every point, as the module counts them) than adjustable parameters.
void CheckFreedom(const ModuleRun& run, const ModelFile& model, const DataSet& data) {
  int observed_pairs = 0;
  for (const Point& p : data.points)
    for (size_t o = 0; o < model.outputs.size(); ++o) observed_pairs += p.count[o] > 0;
  const int adjustable = AdjustableNow(run, model);
  if (adjustable == 0)
    Fail(fmt::format("{}: no adjustable parameter{}: there is nothing to fit (use 'quellar simulate' to compute "
                     "the outputs)",
                     model.path, model.parameters.empty() ? "" : " left after the parameters' maxima were applied"));
  if (adjustable >= observed_pairs)
    Fail(fmt::format("{}: {} observed point-outputs for {} adjustable parameters: the fit needs more observed values "
                     "than adjustable parameters",
                     data.path, observed_pairs, adjustable));
}

// Changement_parametres until the module reports convergence, every adjustable parameter
// stopped at its maximum, or the iteration limit; a progress line per iteration.
void Iterate(ModuleRun& run, FitResult& fit, const FitOptions& options) {
  const ModelFile& model = *fit.model;
  for (int i = 1; i <= options.max_iterations; ++i) {
    run.Step();
    const RecordStatistics st = run.Statistics();
    if (st.status != 0)
      Fail(fmt::format("iteration {}: the module's parameter step failed (Status {}): a singular system, or a "
                       "fitted point where no species is present; the parameters may not be determined by the data",
                       i, st.status));
    IterationRecord it;
    it.iteration = i;
    it.residual_variance = st.residual_variance;
    it.determination = st.determination;
    for (int p = 1; p <= static_cast<int>(model.parameters.size()); ++p) it.values.push_back(run.Value(p));
    fit.iterations.push_back(it);
    if (!options.quiet) fmt::print(ProgressStream(options), "{}\n", ProgressLine(fit, it));
    fit.converged = st.converged;
    if (fit.converged) return;
    if (AdjustableNow(run, model) == 0) {
      fit.note = "Every adjustable parameter reached its maximum; the fit stopped.";
      return;
    }
  }
}

// Calcul_final and Fin; the final points read back. Returns the Status of Calcul_final.
int Finish(ModuleRun& run, FitResult& fit) {
  fit.record = run.Statistics();
  run.Final();
  const RecordStatistics final_stats = run.Statistics();
  fit.record.all_solved = final_stats.all_solved;
  fit.adjustable = AdjustableNow(run, *fit.model);
  fit.points = run.ReadPoints();
  run.Release();
  return final_stats.status;
}

// Why the report gives no standard deviations, when it gives none; "" when it gives them.
std::string NoSdNote(const FitResult& fit, int final_status) {
  if (!fit.converged)
    return fmt::format("Not converged after {} iterations: the module gives standard deviations only for a "
                       "converged fit.",
                       fit.iterations.size());
  if (final_status != 0)
    return fmt::format("The module could not compute standard deviations (Status {}: singular normal matrix).",
                       final_status);
  if (!(fit.record.residual_variance > 1e-200))
    return "The residual variance is zero (a perfect fit): the module gives no standard deviations.";
  return "";
}

// What the program derives from the final points, once: the statistics, the parameters with
// their uncertainties, the warnings, the plot's axis and series, and (for the files) the smooth
// curves and what the plot leaves out.
void Collect(const ModuleRun& run, FitResult& fit, int final_status, const PlotX& plot_x, bool with_files) {
  const ModelFile& model = *fit.model;
  fit.statistics = ComputeFitStatistics(fit.points, model.outputs.size(), model.settings.weight_exponent,
                                        fit.adjustable);
  const bool have_sd = fit.converged && final_status == 0 && fit.record.residual_variance > 1e-200;
  if (fit.note.empty()) fit.note = NoSdNote(fit, final_status);
  fit.parameters = CollectParameters(run, model, fit.statistics, have_sd);
  AddConfidenceIntervals(fit);
  std::vector<double> final_values;
  for (const ParameterResult& p : fit.parameters) final_values.push_back(p.value);
  fit.warnings = TotalWarnings(model, fit.data->points, fit.points, final_values);
  CollectPlot(fit, plot_x, with_files, final_values);
}

}  // namespace

void FitWithModule(const FitOptions& options, const PlotX& plot_x, std::FILE* trace, FitResult& fit) {
  const ModelFile& model = *fit.model;
  const DataSet& data = *fit.data;
  ModuleRun run(model, data.points);
  run.trace = trace;
  Initialise(run, model, &data);
  fit.texts = run.Texts();
  CheckFreedom(run, model, data);

  Iterate(run, fit, options);
  const int final_status = Finish(run, fit);
  Collect(run, fit, final_status, plot_x, !options.out_dir.empty());
}

}  // namespace qcli
