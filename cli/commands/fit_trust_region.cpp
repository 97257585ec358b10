// quellar fit (the trust-region engine): prepare the model in the module (Calcul_initial, for
// its formulas), fit on the model primitives with Ceres Solver's trust region, read the points
// solved at the fitted values, let the module search the data of the points marked 1..9 / A..L
// at those values, and derive the statistics over the fitted observations.
#include <fmt/format.h>

#include <chrono>

#include "base/user_error.h"
#include "commands/fit_engines.h"
#include "fit/monte_carlo.h"
#include "fit/problem.h"
#include "fit/trust_region.h"
#include "render/render.h"
#include "run/diagnose.h"
#include "run/module_run.h"
#include "run/primitives.h"

namespace qcli {
namespace {

// Something to adjust, and more fitted observations than adjustable parameters.
void CheckFreedom(const ModelFile& model, const DataSet& data, const LeastSquaresProblem& lsq) {
  if (lsq.map.size() == 0)
    Fail(fmt::format("{}: no adjustable parameter: there is nothing to fit (use 'quellar simulate' to compute the "
                     "outputs)",
                     model.path));
  if (lsq.observations.size() <= lsq.map.size())
    Fail(fmt::format("{}: {} observations at fitted points for {} adjustable parameters: the fit needs more "
                     "observations than adjustable parameters",
                     data.path, lsq.observations.size(), lsq.map.size()));
}

// The progress line of every iteration, and its record.
TrustRegionOptions Options(const FitOptions& options, FitResult& fit) {
  TrustRegionOptions o;
  o.max_iterations = options.max_iterations;
  o.on_iteration = [&options, &fit](const TrustRegionIteration& step) {
    IterationRecord it;
    it.iteration = step.iteration;
    it.weighted_ss = step.weighted_ss;
    it.step_accepted = step.step_accepted;
    it.values = step.values;
    fit.iterations.push_back(it);
    if (!options.quiet) fmt::print(ProgressStream(options), "{}\n", ProgressLine(fit, it));
  };
  return o;
}

// The points as the primitives solved them at the fitted values.
std::vector<Point> SolvedPoints(const std::vector<Point>& input, const ModelPrimitives& primitives) {
  std::vector<Point> points = input;
  const std::vector<double> outputs = primitives.Outputs();
  const std::vector<bool> solved = primitives.Solved();
  const size_t width = primitives.outputs();
  for (size_t k = 0; k < points.size(); ++k) {
    points[k].solved = solved[k];
    for (size_t o = 0; o < width; ++o) points[k].computed[o] = outputs[k * width + o];
  }
  return points;
}

// The data of the points marked 1..9 or A..L, searched by the module (its bisection in
// Calcul_initial) at the fitted `values`: the datum found, output 1 computed with it, the verdict.
void SearchData(const ModelFile& model, const DataSet& data, const std::vector<double>& values,
                std::vector<Point>& points) {
  bool any = false;
  for (const Point& p : points) any = any || DatumSpecies(p.use) > 0;
  if (!any) return;
  ModelFile fitted = model;
  for (size_t p = 0; p < values.size(); ++p) fitted.parameters[p].value = values[p];
  ModuleRun run(fitted, data.points);
  Initialise(run, fitted, &data);
  const std::vector<Point> searched = run.ReadPoints();
  run.Release();
  for (size_t k = 0; k < points.size(); ++k)
    if (DatumSpecies(points[k].use) > 0) points[k] = searched[k];
}

// Why the report gives no standard errors, when it gives none; "" when it gives them.
std::string NoSeNote(const FitResult& fit, const TrustRegionResult& result) {
  if (!result.converged)
    return fmt::format("Not converged after {} iterations ({}): no standard errors at values that are not the "
                       "minimum.",
                       result.iterations, result.stop);
  if (!result.covariance_note.empty()) return result.covariance_note;
  if (!(fit.statistics.s2 > 0)) return "The residual sum is zero (a perfect fit): no standard errors.";
  return "";
}

// The record's flags, the statistics over the fitted observations, the parameters with their
// standard errors, the correlations and the plot.
void Collect(FitResult& fit, TrustRegionResult result, const LeastSquaresProblem& lsq, const PlotX& plot_x,
             bool with_files) {
  const ModelFile& model = *fit.model;
  fit.converged = result.converged;
  fit.stop = result.stop;
  fit.accepted_steps = result.accepted;
  fit.refused_steps = result.refused;
  fit.adjustable = static_cast<int>(lsq.map.size());
  fit.record.converged = result.converged;
  fit.record.all_solved = true;
  for (const Point& p : fit.points) fit.record.all_solved = fit.record.all_solved && p.solved;
  fit.statistics = ComputeFitStatistics(fit.points, model.outputs.size(), model.settings.weight_exponent,
                                        fit.adjustable);
  fit.record.residual_variance = fit.statistics.residual_mean_square;
  fit.record.determination = fit.statistics.determination;
  fit.note = NoSeNote(fit, result);
  if (!result.converged) result.covariance.clear();
  fit.parameters = CollectTrustRegionParameters(model, lsq.map, result, fit);
  AddConfidenceIntervals(fit);
  fit.speciation = ComputeSpeciation(model, fit.points, fit.free, result.values);
  CollectPlot(fit, plot_x, with_files, result.values);
}

// The progress bar of the draws on standard error, once they have run for a second; cleared
// at the end.
class DrawProgress {
 public:
  DrawProgress(int total, bool quiet) : total_(total), quiet_(quiet), start_(std::chrono::steady_clock::now()) {}
  ~DrawProgress() {
    if (shown_) fmt::print(stderr, "\n");
  }
  void operator()(int done) {
    if (quiet_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_))
      return;
    shown_ = true;
    last_ = now;
    fmt::print(stderr, "\r{}", MonteCarloBar(done, total_, std::chrono::duration<double>(now - start_).count()));
    std::fflush(stderr);
  }
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  int total_;
  bool quiet_, shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// --monte-carlo: the draws refitted from the fitted values, at a fit that converged.
void MonteCarlo(const FitOptions& options, ModelPrimitives& primitives, const LeastSquaresProblem& lsq,
                const std::vector<Point>& points, const TrustRegionResult& result, FitResult& fit) {
  if (options.monte_carlo <= 0) return;
  if (!result.converged) {
    fit.warnings.push_back({"monte_carlo", "", {}, "No Monte Carlo draws: the fit did not converge."});
    return;
  }
  MonteCarloOptions mc;
  mc.draws = options.monte_carlo;
  mc.seed = options.seed;
  mc.bootstrap = options.bootstrap;
  mc.max_iterations = options.max_iterations;
  DrawProgress progress(mc.draws, options.quiet);
  mc.on_draw = [&progress](int done) { progress(done); };
  const MonteCarloDraws draws = RunMonteCarlo(primitives, lsq, points, result.values, mc);
  fit.monte_carlo = SummariseMonteCarlo(draws, lsq.map.index, options.seed, options.bootstrap);
  fit.monte_carlo.seconds = progress.Seconds();
}

}  // namespace

void FitWithTrustRegion(const FitOptions& options, const PlotX& plot_x, std::FILE* trace, FitResult& fit) {
  const ModelFile& model = *fit.model;
  const DataSet& data = *fit.data;
  const LeastSquaresProblem lsq = MakeProblem(model, data.points);
  CheckFreedom(model, data, lsq);

  TrustRegionResult result;
  {
    ModuleRun run(model, data.points);
    run.trace = trace;
    Initialise(run, model, &data);
    fit.texts = run.Texts();
    ModelPrimitives primitives(model, data.points.size(), options.threads);
    result = FitTrustRegion(primitives, lsq, data.points, Options(options, fit));
    fit.points = SolvedPoints(data.points, primitives);
    fit.free = primitives.Free();
    MonteCarlo(options, primitives, lsq, data.points, result, fit);
    run.Release();
  }
  SearchData(model, data, result.values, fit.points);
  Collect(fit, std::move(result), lsq, plot_x, !options.out_dir.empty());
}

}  // namespace qcli
