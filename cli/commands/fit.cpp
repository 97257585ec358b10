// quellar fit: read the model and data files, fit with the engine chosen (the trust region on
// the model primitives by default, or the module's own iteration), derive the statistics once,
// render the report and write the files.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "base/user_error.h"
#include "quellar.h"
#include "commands/commands.h"
#include "commands/fit_engines.h"
#include "read/data.h"
#include "read/model_file.h"
#include "render/output_files.h"
#include "render/render.h"
#include "results/fit_result.h"

namespace qcli {
namespace {

using TraceFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The trace file of --trace; none without the option. It is opened before the module's run
// and closed after it, so that the run's last call (Fin, when a failure ends the run) is
// traced too.
TraceFile OpenTrace(const std::string& path) {
  // fclose is the deleter, so the file closes when the handle goes out of scope; a null handle
  // means no trace and is never closed.
  TraceFile trace(nullptr, &std::fclose);
  if (path.empty()) return trace;
  trace.reset(std::fopen(path.c_str(), "w"));
  // A path that cannot be opened stops the fit before the module runs.
  if (!trace) Fail(fmt::format("cannot create the trace file {}", path));
  return trace;
}

void Write(const FitResult& fit, const FitOptions& options) {
  // The JSON is built once, because it is both a written file and, with --json, the whole standard
  // output.
  const std::string json_text = JsonReport(fit);
  std::vector<std::pair<std::string, std::string>> files = {{"points.csv", PointsCsv(fit)},
                                                             {"parameters.csv", ParametersCsv(fit)},
                                                             {"correlation.csv", CorrelationCsv(fit)},
                                                             {"report.json", json_text},
                                                             {"fit.svg", FitSvg(fit)}};
  // The species files are added only when the fit produced speciation, and the Monte Carlo files
  // only when draws ran.
  if (!fit.speciation.empty()) {
    files.emplace_back("species.csv", SpeciesCsv(fit));
    files.emplace_back("speciation.svg", SpeciationSvg(fit));
  }
  if (fit.monte_carlo.ran) {
    files.emplace_back("monte-carlo.csv", MonteCarloCsv(fit));
    files.emplace_back("monte-carlo.svg", MonteCarloSvg(fit));
  }
  // The files are written before the report prints, and only when an output directory is given.
  if (!options.out_dir.empty()) WriteOutputs(options.out_dir, files);
  if (options.json)
    fmt::print("{}", json_text);
  else
    fmt::print("{}{}", options.quiet ? "" : "\n", TextReport(fit));
  // The list of written files is left out with --json, so that standard output holds only the
  // JSON.
  if (!options.out_dir.empty() && !options.json)
    fmt::print("\nwrote points.csv, parameters.csv, correlation.csv, report.json{}{} and fit.svg to {}\n",
               fit.speciation.empty() ? "" : ", species.csv, speciation.svg",
               fit.monte_carlo.ran ? ", monte-carlo.csv, monte-carlo.svg" : "", options.out_dir);
}

}  // namespace

ModelFile ReadFitModel(const std::string& path, Engine engine) {
  ModelFile model = ReadModelFile(path, engine);
  // A model with no outputs has no observations, and RunFit calls this before any data is read.
  if (model.outputs.empty()) Fail(fmt::format("{}: no [[output]]: there is nothing to fit", model.path));
  // Only the module engine refuses a model without species; the trust region fits it.
  if (model.species.empty() && engine == Engine::kModule)
    Fail(fmt::format("{}: no [[species]]: the module's parameter step needs at least one species present at every "
                     "fitted point (the trust-region engine fits models without species)",
                     model.path));
  return model;
}

// With --json, standard output holds the report, so the progress lines go to standard error.
std::FILE* ProgressStream(const FitOptions& options) { return options.json ? stderr : stdout; }

void CollectPlot(FitResult& fit, const PlotX& plot_x, bool with_files, const std::vector<double>& values) {
  // The axis and series are always set; the smooth curves and the plot warnings only when files
  // are written.
  fit.axis = ChoosePlotAxis(*fit.model, *fit.data, fit.points, plot_x);
  fit.series = PlotSeries(fit.axis.values, fit.points);
  if (!with_files) return;
  fit.curves = SmoothCurves(*fit.model, fit.axis, fit.series, fit.points, values, fit.engine);
  for (FitWarning& w : PlotWarnings(fit.axis, fit.points)) fit.warnings.push_back(std::move(w));
}

int RunFit(const FitOptions& options) {
  const ModelFile model = ReadFitModel(options.model_path, options.engine);
  const DataSet data = ReadData(model, DataPath(model, options.data_path), true);
  const PlotX plot_x = ReadPlotX(model, data);
  // These option checks come after the files are read, so an error in the model or data file is
  // reported first.
  if (options.max_iterations < 1) Fail("--max-iterations must be at least 1");
  if (options.monte_carlo < 0) Fail("--monte-carlo must be a number of draws, 0 or more");
  if (options.monte_carlo > 0 && options.engine == Engine::kModule)
    Fail("--monte-carlo refits with the trust-region engine: leave out --engine module");

  // Leaving --threads at 0 keeps the module's own thread count.
  if (options.threads > 0) Quellar_SetThreads(options.threads);  // the entry points' and the primitives'
  // The trace opens only after every check has passed, so a rejected input leaves no trace file.
  TraceFile trace = OpenTrace(options.trace_path);
  FitResult fit;
  fit.engine = options.engine;
  // fit holds pointers to model and data on this frame; they stay valid because every use of fit
  // ends inside this function.
  fit.model = &model;
  fit.data = &data;
  if (options.engine == Engine::kModule)
    FitWithModule(options, plot_x, trace.get(), fit);
  else
    FitWithTrustRegion(options, plot_x, trace.get(), fit);
  Write(fit, options);
  // A fit that stops at the iteration limit still writes its report and files, but exits with
  // status 3.
  return fit.converged ? kExitSuccess : kExitNotConverged;
}

}  // namespace qcli
