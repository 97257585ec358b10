// quellar: fits a model file to a data file with the calculation module Quellar_32.
//
//   quellar fit MODEL.toml [--data FILE.csv] [--out DIR] [--max-iterations N] [--quiet] [--json]
//   quellar check MODEL.toml
//   quellar simulate MODEL.toml [--data FILE.csv] [--noise SD --seed N] [--out DIR]
//
// Exit status: 0 success; 1 bad input or a failed step (nothing written); 2 bad command line;
// 3 the fit did not converge within the iteration limit (the report and files are written).
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <random>

#include "common.h"
#include "data.h"
#include "engine.h"
#include "model_file.h"
#include "report.h"
#include "stats.h"

namespace qhost {
namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotConverged = 3;

// Runs Calcul_initial on `model` without points; the failure text, or nothing when every
// formula was prepared.
std::optional<std::string> TryPrepare(const ModelFile& model) {
  try {
    ModuleRun run(model, {});
    int status = run.Initial();
    if (status != 0) return fmt::format("the module rejected it (Status {})", status);
  } catch (const UserError& e) {
    return e.message;
  }
  return std::nullopt;
}

// Finds the formula that the module rejects by preparing each formula on its own, with
// placeholder totals for the other species. Returns a message naming the formula, or nothing.
std::optional<std::string> DiagnoseFormulas(const ModelFile& model) {
  ModelFile core = model;
  for (size_t s = 0; s < core.species.size(); ++s) {
    core.species[s].total = fmt::format("D{}", s + 1);
    core.species[s].maximum.clear();
  }
  for (auto& p : core.parameters) p.maximum.clear(), p.equal_to.clear();
  core.outputs.clear();
  auto name = [&](const std::string& what, const std::string& formula, const std::string& why) {
    return fmt::format("{}: {} «{}»: {}", model.path, what, formula, why);
  };
  if (auto f = TryPrepare(core)) return name("the model text", model.model, *f);
  for (size_t s = 0; s < model.species.size(); ++s) {
    ModelFile v = core;
    v.species[s].total = model.species[s].total;
    if (auto f = TryPrepare(v))
      return name(fmt::format("the total of species '{}'", model.species[s].label), model.species[s].total, *f);
    if (!model.species[s].maximum.empty()) {
      v.species[s].maximum = model.species[s].maximum;
      if (auto f = TryPrepare(v))
        return name(fmt::format("the maximum of species '{}'", model.species[s].label), model.species[s].maximum, *f);
    }
  }
  for (size_t p = 0; p < model.parameters.size(); ++p) {
    const ParameterSpec& ps = model.parameters[p];
    if (!ps.maximum.empty()) {
      ModelFile v = core;
      v.parameters[p].maximum = ps.maximum;
      if (auto f = TryPrepare(v)) return name(fmt::format("the maximum of parameter '{}'", ps.label), ps.maximum, *f);
    }
    if (!ps.equal_to.empty()) {
      ModelFile v = core;
      v.parameters[p].equal_to = ps.equal_to;
      if (auto f = TryPrepare(v)) return name(fmt::format("the equal_to of parameter '{}'", ps.label), ps.equal_to, *f);
    }
  }
  for (const OutputSpec& o : model.outputs) {
    ModelFile v = core;
    v.outputs = {o};
    if (auto f = TryPrepare(v)) return name(fmt::format("the formula of output '{}'", o.label), o.formula, *f);
  }
  return std::nullopt;
}

// Finds the data line behind a failure of the module that names no point: the points are
// computed again with every parameter fixed (no fit statistics), and a computed value that is
// not a finite number of sensible size is named; failing that, each point is computed alone.
std::optional<std::string> TracePointFailure(const ModelFile& model, const DataSet& data) {
  ModelFile fixed = model;
  for (auto& p : fixed.parameters) p.adjustable = false;
  try {
    ModuleRun probe(fixed, data.points);
    if (probe.Initial() == 0) {
      std::vector<Point> points = probe.ReadPoints();
      for (const Point& p : points)
        for (size_t o = 0; o < model.outputs.size(); ++o)
          if (!std::isfinite(p.computed[o]) || std::fabs(p.computed[o]) > 1e100)
            return fmt::format("{}:{}: output '{}' computes to {:g} at this point (a division by a datum of 0?)",
                               data.path, p.line, model.outputs[o].label, p.computed[o]);
      return std::nullopt;
    }
  } catch (const UserError&) {
  }
  for (const Point& p : data.points) {
    try {
      ModuleRun single(fixed, {p});
      single.Initial();
    } catch (const UserError&) {
      return fmt::format("{}:{}: the module fails at this point", data.path, p.line);
    }
  }
  return std::nullopt;
}

// Calcul_initial with the model's points; a rejected formula is named, and a failure at a
// point is traced to its line of the data file.
void Initialise(ModuleRun& run, const ModelFile& model, const DataSet* data) {
  int status = 0;
  try {
    status = run.Initial();
  } catch (const UserError& e) {
    if (auto named = DiagnoseFormulas(model)) Fail(*named);
    const size_t k = static_cast<size_t>(run.failure_info.point);
    if (data && k >= 1 && k <= data->points.size())
      Fail(fmt::format("{}:{}: {}", data->path, data->points[k - 1].line, e.message));
    if (data)
      if (auto traced = TracePointFailure(model, *data)) Fail(fmt::format("{}; then {}", *traced, e.message));
    Fail(fmt::format("{}: {}", model.path, e.message));
  }
  if (status != 0) {
    if (auto named = DiagnoseFormulas(model)) Fail(*named);
    Fail(fmt::format("{}: the module rejected the model (Status {})", model.path, status));
  }
}

std::string DataPath(const ModelFile& model, const std::string& option) {
  if (!option.empty()) return option;
  if (model.data_file.empty())
    Fail(fmt::format("{}: no data file: give --data FILE.csv or name it in [data] file", model.path));
  return model.data_file;
}

// Smooth computed curves for the plot: the module computes the outputs at the final parameter
// values on points interpolated between neighbours of each series. Empty when that fails.
std::vector<Curve> SmoothCurves(const ModelFile& model, const DataSet& data, const std::vector<Point>& points,
                                const std::vector<double>& values) {
  PlotAxis axis = ChoosePlotAxis(model, data, points);
  auto series = PlotSeries(axis.values, points);
  size_t intervals = 0;
  for (const auto& s : series) intervals += s.size() > 1 ? s.size() - 1 : 0;
  if (intervals == 0) return {};
  const size_t steps = std::min<size_t>(12, (static_cast<size_t>(kMaxPoints) - series.size()) / intervals);
  if (steps < 2) return {};

  ModelFile fixed = model;
  for (size_t p = 0; p < fixed.parameters.size(); ++p) {
    fixed.parameters[p].value = values[p];
    fixed.parameters[p].adjustable = false;
  }
  std::vector<Point> dense;
  std::vector<double> dense_x;
  std::vector<std::pair<size_t, size_t>> ranges;  // of each series in `dense`
  for (const auto& s : series) {
    size_t first = dense.size();
    for (size_t i = 0; i < s.size(); ++i) {
      const Point& a = points[s[i]];
      size_t count = i + 1 < s.size() ? steps : 1;
      for (size_t j = 0; j < count; ++j) {
        const Point& b = i + 1 < s.size() ? points[s[i + 1]] : a;
        double t = static_cast<double>(j) / static_cast<double>(steps);
        Point q;
        q.use = 'N';
        for (size_t n = 0; n < 6; ++n) q.conditions[n] = a.conditions[n] + t * (b.conditions[n] - a.conditions[n]);
        for (size_t n = 0; n < 12; ++n) q.data[n] = a.data[n] + t * (b.data[n] - a.data[n]);
        dense.push_back(q);
        double xa = axis.values[s[i]], xb = i + 1 < s.size() ? axis.values[s[i + 1]] : xa;
        dense_x.push_back(xa + t * (xb - xa));
      }
    }
    ranges.emplace_back(first, dense.size());
  }
  try {
    ModuleRun run(fixed, dense);
    if (run.Initial() != 0) return {};
    dense = run.ReadPoints();
    run.Release();
  } catch (const UserError&) {
    return {};
  }
  std::vector<Curve> curves;
  for (auto [first, last] : ranges)
    for (size_t o = 0; o < model.outputs.size(); ++o) {
      Curve c{o, {}};
      for (size_t k = first; k < last; ++k)
        if (dense[k].solved) c.xy.emplace_back(dense_x[k], dense[k].computed[o]);
      curves.push_back(c);
    }
  return curves;
}

int RunFit(const std::string& model_path, const std::string& data_option, const std::string& out_dir,
           int max_iterations, bool quiet, bool json, const std::string& trace_path) {
  ModelFile model = ReadModelFile(model_path);
  if (model.outputs.empty()) Fail(fmt::format("{}: no [[output]]: there is nothing to fit", model.path));
  if (model.species.empty())
    Fail(fmt::format("{}: no [[species]]: the module's parameter step needs at least one species present at every "
                     "fitted point",
                     model.path));
  DataSet data = ReadData(model, DataPath(model, data_option), true);
  CheckPlotAxis(model, data);
  if (max_iterations < 1) Fail("--max-iterations must be at least 1");

  ModuleRun run(model, data.points);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, &std::fclose);
  if (!trace_path.empty()) {
    trace.reset(std::fopen(trace_path.c_str(), "w"));
    if (!trace) Fail(fmt::format("cannot create the trace file {}", trace_path));
    run.trace = trace.get();
  }
  Initialise(run, model, &data);

  FitResult fit;
  fit.model = &model;
  fit.data = &data;
  fit.texts = run.Texts();
  const int np = static_cast<int>(model.parameters.size());
  auto adjustable_now = [&]() {
    int a = 0;
    for (int p = 1; p <= np; ++p) a += run.Adjustable(p) ? 1 : 0;
    return a;
  };
  int observed_pairs = 0;  // every point, as the module counts them
  for (const Point& p : data.points)
    for (size_t o = 0; o < model.outputs.size(); ++o) observed_pairs += p.count[o] > 0;
  int adjustable = adjustable_now();
  if (adjustable == 0)
    Fail(fmt::format("{}: no adjustable parameter{}: there is nothing to fit (use 'quellar simulate' to compute "
                     "the outputs)",
                     model.path, np > 0 ? " left after the parameters' maxima were applied" : ""));
  if (adjustable >= observed_pairs)
    Fail(fmt::format("{}: {} observed point-outputs for {} adjustable parameters: the fit needs more observed values "
                     "than adjustable parameters",
                     data.path, observed_pairs, adjustable));

  std::FILE* progress = json ? stderr : stdout;
  bool converged = false;
  for (int i = 1; i <= max_iterations; ++i) {
    run.Step();
    RecordStatistics st = run.Statistics();
    if (st.status != 0)
      Fail(fmt::format("iteration {}: the module's parameter step failed (Status {}): a singular system, or a "
                       "fitted point where no species is present; the parameters may not be determined by the data",
                       i, st.status));
    IterationRecord it{i, st.residual_variance, st.determination, {}};
    for (int p = 1; p <= np; ++p) it.values.push_back(run.Value(p));
    fit.iterations.push_back(it);
    if (!quiet) fmt::print(progress, "{}\n", ProgressLine(fit, it));
    converged = st.converged;
    if (converged) break;
    if (adjustable_now() == 0) {
      fit.note = "Every adjustable parameter reached its maximum; the fit stopped.";
      break;
    }
  }
  fit.record = run.Statistics();
  run.Final();
  RecordStatistics final_stats = run.Statistics();
  fit.record.all_solved = final_stats.all_solved;
  fit.converged = converged;
  fit.adjustable = adjustable_now();
  fit.points = run.ReadPoints();
  run.Release();

  fit.host = ComputeHostStatistics(fit.points, static_cast<int>(model.outputs.size()), model.settings.weight_exponent,
                                   fit.adjustable);
  bool have_sd = converged && final_stats.status == 0 && fit.record.residual_variance > 1e-200;
  if (!converged && fit.note.empty())
    fit.note = fmt::format("Not converged after {} iterations: the module gives standard deviations only for a "
                           "converged fit.",
                           fit.iterations.size());
  else if (converged && final_stats.status != 0)
    fit.note = fmt::format("The module could not compute standard deviations (Status {}: singular normal matrix).",
                           final_stats.status);
  else if (converged && !(fit.record.residual_variance > 1e-200))
    fit.note = "The residual variance is zero (a perfect fit): the module gives no standard deviations.";
  for (int p = 1; p <= np; ++p) {
    const ParameterSpec& ps = model.parameters[static_cast<size_t>(p - 1)];
    ParameterResult r;
    r.label = ps.label;
    r.index = p;
    r.value = run.Value(p);
    r.fixed = !ps.adjustable && ps.equal_to.empty();
    r.tied = !ps.equal_to.empty();
    r.at_maximum = ps.adjustable && !run.Adjustable(p);
    r.has_sd = have_sd && run.Adjustable(p);
    if (r.has_sd) {
      r.sd = run.SD(p);
      r.relative_sd = r.value != 0 ? std::fabs(r.sd / r.value) : 0;
      r.se = fit.host.variance_factor > 0 ? r.sd * std::sqrt(fit.host.s2 / fit.host.variance_factor) : 0;
    }
    fit.parameters.push_back(r);
  }

  std::vector<double> final_values;
  for (const ParameterResult& p : fit.parameters) final_values.push_back(p.value);
  if (!out_dir.empty()) fit.curves = SmoothCurves(model, data, fit.points, final_values);

  std::string json_text = JsonReport(fit);
  if (!out_dir.empty())
    WriteOutputs(out_dir, {{"points.csv", PointsCsv(fit)},
                           {"parameters.csv", ParametersCsv(fit)},
                           {"report.json", json_text},
                           {"fit.svg", FitSvg(fit)}});
  if (json)
    fmt::print("{}", json_text);
  else
    fmt::print("{}{}", quiet ? "" : "\n", TextReport(fit));
  if (!out_dir.empty() && !json) fmt::print("\nwrote points.csv, parameters.csv, report.json and fit.svg to {}\n", out_dir);
  return converged ? 0 : kExitNotConverged;
}

int RunCheck(const std::string& model_path) {
  ModelFile model = ReadModelFile(model_path);
  ModuleRun run(model, {});
  Initialise(run, model, nullptr);
  PreparedTexts t = run.Texts();
  run.Release();
  fmt::print("{}\n", model.title.empty() ? model.path : fmt::format("{} ({})", model.title, model.path));
  fmt::print("model text   {}\n", t.model);
  if (!model.species.empty()) fmt::print("species\n");
  for (size_t s = 0; s < model.species.size(); ++s) {
    const SpeciesSpec& sp = model.species[s];
    fmt::print("  F{:<2} {:<14} datum D{} from column {}\n", s + 1, sp.label, s + 1,
               sp.column.empty() ? "-" : "'" + sp.column + "'");
    fmt::print("      total      {}\n", t.species_total[s]);
    if (!t.species_maximum[s].empty()) fmt::print("      maximum    {}\n", t.species_maximum[s]);
    fmt::print("      derivative {}\n", t.species_derivative[s]);
  }
  if (!model.parameters.empty()) fmt::print("parameters\n");
  for (size_t p = 0; p < model.parameters.size(); ++p) {
    const ParameterSpec& ps = model.parameters[p];
    fmt::print("  A{:<2} {:<14} value {}  {}{}{}\n", p + 1, ps.label, ps.value,
               ps.adjustable ? "adjustable" : ps.equal_to.empty() ? "fixed" : "tied",
               t.parameter_maximum[p].empty() ? "" : "  maximum " + t.parameter_maximum[p],
               t.parameter_equal_to[p].empty() ? "" : "  equal to " + t.parameter_equal_to[p]);
  }
  if (!model.conditions.empty()) fmt::print("conditions\n");
  for (size_t c = 0; c < model.conditions.size(); ++c)
    fmt::print("  P{:<2} {:<14} column '{}'\n", c + 1, model.conditions[c].label, model.conditions[c].column);
  if (!model.outputs.empty()) fmt::print("outputs\n");
  for (size_t o = 0; o < model.outputs.size(); ++o)
    fmt::print("  {:<3} {:<14} {}   ({} replicate column{}: {})\n", o + 1, model.outputs[o].label, t.outputs[o],
               model.outputs[o].replicates, model.outputs[o].replicates == 1 ? "" : "s",
               fmt::join(model.outputs[o].columns, ", "));
  fmt::print("settings     weight_exponent {}, solve_tolerance {}, damping {}, relative_tolerance {}\n",
             model.settings.weight_exponent, model.settings.solve_tolerance, model.settings.damping,
             model.settings.relative_tolerance);
  fmt::print("every formula was prepared\n");
  return 0;
}

// Gaussian deviates from a seeded generator, the same on every platform (Box-Muller).
class Gaussian {
 public:
  explicit Gaussian(uint64_t seed) : engine_(seed) {}
  double Next() {
    if (has_spare_) return has_spare_ = false, spare_;
    double u1, u2;
    do u1 = Uniform(); while (u1 <= 0);
    u2 = Uniform();
    double radius = std::sqrt(-2 * std::log(u1));
    spare_ = radius * std::sin(2 * M_PI * u2);
    has_spare_ = true;
    return radius * std::cos(2 * M_PI * u2);
  }

 private:
  double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  std::mt19937_64 engine_;
  bool has_spare_ = false;
  double spare_ = 0;
};

int RunSimulate(const std::string& model_path, const std::string& data_option, const std::string& out_dir,
                double noise, uint64_t seed) {
  ModelFile model = ReadModelFile(model_path);
  if (model.outputs.empty()) Fail(fmt::format("{}: no [[output]]: there is nothing to simulate", model.path));
  if (!(noise >= 0) || !std::isfinite(noise)) Fail("--noise must be a standard deviation of 0 or more");
  DataSet data = ReadData(model, DataPath(model, data_option), false);
  ModuleRun run(model, data.points);
  Initialise(run, model, &data);
  std::vector<Point> points = run.ReadPoints();
  run.Release();

  // The data file again, with every output's replicate columns holding computed values plus noise.
  std::vector<std::string> header = data.header;
  std::vector<std::vector<int>> columns = data.output_index;
  for (size_t o = 0; o < model.outputs.size(); ++o)
    for (size_t r = 0; r < columns[o].size(); ++r)
      if (columns[o][r] < 0) {
        columns[o][r] = static_cast<int>(header.size());
        header.push_back(model.outputs[o].columns[r]);
      }
  Gaussian gauss(seed);
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) out += (i ? "," : "") + CsvField(header[i]);
  out += "\n";
  int unsolved = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    std::vector<std::string> fields = data.rows[k].fields;
    fields.resize(header.size());
    if (!p.solved) {
      ++unsolved;
      fmt::print(stderr, "quellar: warning: {}:{}: the module could not solve this point\n", data.path, p.line);
    }
    int h = DatumSpecies(p.use);
    if (h > 0 && data.species_index[static_cast<size_t>(h - 1)] >= 0) {
      fields[static_cast<size_t>(data.species_index[static_cast<size_t>(h - 1)])] =
          fmt::format("{:.8g}", p.data[static_cast<size_t>(h - 1)]);
    } else {
      for (size_t o = 0; o < model.outputs.size(); ++o)
        for (int c : columns[o]) {
          double v = p.computed[o] + (noise > 0 ? noise * gauss.Next() : 0.0);
          fields[static_cast<size_t>(c)] = fmt::format("{:.8g}", v);
        }
    }
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvField(fields[i]);
    out += "\n";
  }
  if (out_dir.empty())
    fmt::print("{}", out);
  else {
    WriteOutputs(out_dir, {{"data.csv", out}});
    fmt::print("wrote {} simulated points to {}/data.csv{}\n", points.size(), out_dir,
               unsolved ? fmt::format(" ({} not solved)", unsolved) : "");
  }
  return 0;
}

}  // namespace
}  // namespace qhost

int main(int argc, char** argv) {
  CLI::App app{"quellar: fits equilibrium models to titration data with the Quellar_32 module"};
  app.require_subcommand(1);
  std::string model, data, out, trace;
  int max_iterations = 100;
  bool quiet = false, json = false;
  double noise = 0;
  uint64_t seed = 1;

  CLI::App* fit = app.add_subcommand("fit", "fit the model's adjustable parameters to the data");
  fit->add_option("MODEL", model, "model file (TOML)")->required();
  fit->add_option("--data", data, "data file (CSV); default: the model file's [data] file");
  fit->add_option("--out", out, "write points.csv, parameters.csv, report.json and fit.svg into this directory");
  fit->add_option("--max-iterations", max_iterations, "iteration limit (default 100)");
  fit->add_flag("--quiet", quiet, "no progress lines");
  fit->add_flag("--json", json, "print report.json instead of the text report");
  fit->add_option("--trace", trace,
                  "write what the module returned after every call into this file (for comparing two builds)");

  CLI::App* check = app.add_subcommand("check", "prepare the model's formulas and show what the module made of them");
  check->add_option("MODEL", model, "model file (TOML)")->required();

  CLI::App* simulate = app.add_subcommand("simulate", "compute the outputs at the model's parameter values");
  simulate->add_option("MODEL", model, "model file (TOML)")->required();
  simulate->add_option("--data", data, "data file (CSV) giving the points; default: the model file's [data] file");
  simulate->add_option("--noise", noise, "standard deviation of Gaussian noise added to every observation");
  simulate->add_option("--seed", seed, "seed of the noise (default 1)");
  simulate->add_option("--out", out, "write data.csv into this directory instead of printing it");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "quellar: error: {}\n", e.what());
    return qhost::kExitUsage;
  }
  try {
    if (*fit) return qhost::RunFit(model, data, out, max_iterations, quiet, json, trace);
    if (*check) return qhost::RunCheck(model);
    return qhost::RunSimulate(model, data, out, noise, seed);
  } catch (const qhost::UserError& e) {
    std::fflush(stdout);
    fmt::print(stderr, "quellar: error: {}\n", e.message);
    return qhost::kExitError;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    fmt::print(stderr, "quellar: error: {}\n", e.what());
    return qhost::kExitError;
  }
}
