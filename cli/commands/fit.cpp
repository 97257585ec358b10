// quellar fit: read the model and data files, prepare the model in the module, iterate the
// parameter step to convergence or the iteration limit, compute the final points, derive the
// statistics once, render the report and write the files.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "base/user_error.h"
#include "commands/commands.h"
#include "read/data.h"
#include "read/model_file.h"
#include "render/output_files.h"
#include "render/render.h"
#include "results/fit_result.h"
#include "run/diagnose.h"
#include "run/module_run.h"

namespace qcli {
namespace {

using TraceFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

ModelFile ReadFitModel(const std::string& path) {
  ModelFile model = ReadModelFile(path);
  if (model.outputs.empty()) Fail(fmt::format("{}: no [[output]]: there is nothing to fit", model.path));
  if (model.species.empty())
    Fail(fmt::format("{}: no [[species]]: the module's parameter step needs at least one species present at every "
                     "fitted point",
                     model.path));
  return model;
}

// The trace file of --trace; none without the option. It is opened before the module's run
// and closed after it, so that the run's last call (Fin, when a failure ends the run) is
// traced too.
TraceFile OpenTrace(const std::string& path) {
  TraceFile trace(nullptr, &std::fclose);
  if (path.empty()) return trace;
  trace.reset(std::fopen(path.c_str(), "w"));
  if (!trace) Fail(fmt::format("cannot create the trace file {}", path));
  return trace;
}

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
  std::FILE* progress = options.json ? stderr : stdout;
  for (int i = 1; i <= options.max_iterations; ++i) {
    run.Step();
    const RecordStatistics st = run.Statistics();
    if (st.status != 0)
      Fail(fmt::format("iteration {}: the module's parameter step failed (Status {}): a singular system, or a "
                       "fitted point where no species is present; the parameters may not be determined by the data",
                       i, st.status));
    IterationRecord it{i, st.residual_variance, st.determination, {}};
    for (int p = 1; p <= static_cast<int>(model.parameters.size()); ++p) it.values.push_back(run.Value(p));
    fit.iterations.push_back(it);
    if (!options.quiet) fmt::print(progress, "{}\n", ProgressLine(fit, it));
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
  std::vector<double> final_values;
  for (const ParameterResult& p : fit.parameters) final_values.push_back(p.value);
  fit.warnings = TotalWarnings(model, fit.data->points, fit.points, final_values);
  fit.axis = ChoosePlotAxis(model, *fit.data, fit.points, plot_x);
  fit.series = PlotSeries(fit.axis.values, fit.points);
  if (!with_files) return;
  fit.curves = SmoothCurves(model, fit.axis, fit.series, fit.points, final_values);
  for (FitWarning& w : PlotWarnings(fit.axis, fit.points)) fit.warnings.push_back(std::move(w));
}

void Write(const FitResult& fit, const FitOptions& options) {
  const std::string json_text = JsonReport(fit);
  if (!options.out_dir.empty())
    WriteOutputs(options.out_dir, {{"points.csv", PointsCsv(fit)},
                                   {"parameters.csv", ParametersCsv(fit)},
                                   {"report.json", json_text},
                                   {"fit.svg", FitSvg(fit)}});
  if (options.json)
    fmt::print("{}", json_text);
  else
    fmt::print("{}{}", options.quiet ? "" : "\n", TextReport(fit));
  if (!options.out_dir.empty() && !options.json)
    fmt::print("\nwrote points.csv, parameters.csv, report.json and fit.svg to {}\n", options.out_dir);
}

}  // namespace

int RunFit(const FitOptions& options) {
  const ModelFile model = ReadFitModel(options.model_path);
  const DataSet data = ReadData(model, DataPath(model, options.data_path), true);
  const PlotX plot_x = ReadPlotX(model, data);
  if (options.max_iterations < 1) Fail("--max-iterations must be at least 1");

  TraceFile trace = OpenTrace(options.trace_path);
  ModuleRun run(model, data.points);
  run.trace = trace.get();
  Initialise(run, model, &data);
  FitResult fit;
  fit.model = &model;
  fit.data = &data;
  fit.texts = run.Texts();
  CheckFreedom(run, model, data);

  Iterate(run, fit, options);
  const int final_status = Finish(run, fit);
  Collect(run, fit, final_status, plot_x, !options.out_dir.empty());
  Write(fit, options);
  return fit.converged ? kExitSuccess : kExitNotConverged;
}

}  // namespace qcli
