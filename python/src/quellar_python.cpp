// _quellar: the Python extension of the quellar package. It runs the same pipelines as the
// program quellar (cli/: the static library quellar_app) and hands back plain Python records
// (dicts, lists, floats); the package's pure-Python part makes the tables and plots of them.
//
// The module keeps one model in module-wide tables, so one fit or simulation runs at a time in a
// process: each call takes a process-wide lock, with the interpreter's lock released while it
// computes, so that other Python threads run meanwhile and fits from several threads queue up.
// Every C++ exception is caught here and raised as one of the package's exceptions
// (quellar.ModelError, DataError, FitError) with the one-line message of the command line.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/user_error.h"
#include "commands/commands.h"
#include "commands/fit_engines.h"
#include "read/data.h"
#include "read/model_file.h"
#include "render/render.h"
#include "results/fit_result.h"
#include "quellar.h"

namespace py = pybind11;

namespace qpy {
namespace {

using qcli::DataSet;
using qcli::Engine;
using qcli::FitResult;
using qcli::ModelFile;
using qcli::Point;

// A function-local static, built on first use and shared by every call of the module through
// Guarded, so that at most one fit or simulation touches the module-wide model at a time.
std::mutex& ModuleLock() {
  static std::mutex lock;
  return lock;
}

// A failed call: the exception class of the package it becomes, and the message.
struct Failure {
  // Must name an attribute of quellar._errors, which Raise looks up by this string; only string
  // literals are stored, so the pointer outlives the Failure.
  const char* kind;  // "ModelError", "DataError", "FitError"
  std::string message;
};

// An empty prefix never matches; otherwise a plain comparison of the first prefix.size()
// characters.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// The class of a failure from its stage, refined by the file the message names: a message
// about the data file is a DataError, one about the model file a ModelError, whenever raised.
const char* KindOf(const char* stage, const std::string& message, const std::string& model_path,
                   const std::string& data_path) {
  // Data is tested before model, and either test overrides the stage: with data_path "runs.dat",
  // the message "runs.dat:12: bad number" is a DataError even if `work` failed while stage was
  // still "ModelError".
  if (StartsWith(message, data_path + ":")) return "DataError";
  if (StartsWith(message, model_path + ":")) return "ModelError";
  return stage;
}

// Runs `work` with the interpreter's lock released and the module's lock held; a failure of
// any kind becomes a Failure. `stage` is updated by `work` as it goes ("ModelError" while the
// model file is read, "DataError" while the data file is, "FitError" after).
template <class Work>
std::optional<Failure> Guarded(const std::string& model_path, const std::string& data_path, Work&& work) {
  // A failure before `work` sets its first stage counts as a model failure.
  const char* stage = "ModelError";
  std::optional<Failure> failure;
  {
    // The interpreter's lock is dropped before waiting on the module lock, so a call queued behind
    // a running fit does not stop other Python threads. The guard below is destroyed first, so the
    // module lock is freed before the interpreter's lock is taken back.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> hold(ModuleLock());
    // Only a UserError has its kind refined by the file its message names; any other exception
    // keeps the stage reached.
    try {
      work(stage);
    } catch (const qcli::UserError& e) {
      failure = Failure{KindOf(stage, e.message, model_path, data_path), e.message};
    } catch (const std::exception& e) {
      failure = Failure{stage, e.what()};
    } catch (...) {
      failure = Failure{stage, "an unknown failure"};
    }
  }
  // Returned after the interpreter's lock is held again, as Raise and every py:: object need it.
  return failure;
}

// Imports the package's error module on each failure and sets the Python error; error_already_set
// carries it out of the bound function, and pybind11 re-raises the pending exception at the call
// boundary.
[[noreturn]] void Raise(const Failure& f) {
  py::object cls = py::module_::import("quellar._errors").attr(f.kind);
  PyErr_SetString(cls.ptr(), f.message.c_str());
  throw py::error_already_set();
}

// Runs before any lock is taken, so a bad engine name is a ValueError, not one of the package's
// errors.
Engine EngineNamed(const std::string& name) {
  if (name == "trust-region") return Engine::kTrustRegion;
  if (name == "module") return Engine::kModule;
  throw py::value_error("engine must be 'trust-region' or 'module', not '" + name + "'");
}

// An absent value becomes None rather than 0, so Python code can tell "not computed" from zero.
py::object Number(double v, bool present = true) { return present ? py::object(py::float_(v)) : py::object(py::none()); }

template <class T>
py::list List(const std::vector<T>& v) {
  py::list out;
  for (const T& x : v) out.append(x);
  return out;
}

// Row-major n x n as a list of rows.
py::list Matrix(const std::vector<double>& m, size_t n) {
  // A vector whose size is not n * n gives an empty list rather than a wrong shape; for example n
  // = 2 and {1, 2, 3, 4} give [[1, 2], [3, 4]].
  py::list rows;
  for (size_t i = 0; i < n && m.size() == n * n; ++i) {
    py::list row;
    for (size_t j = 0; j < n; ++j) row.append(m[i * n + j]);
    rows.append(row);
  }
  return rows;
}

// Echoes the model as read (parameter starts, ties, bounds, scales), not the fitted values, beside
// the paths of both files.
py::dict ModelRecord(const ModelFile& m, const DataSet& d) {
  py::dict r;
  r["title"] = m.title;
  r["model_file"] = m.path;
  r["data_file"] = d.path;
  py::list species, conditions, outputs, parameters;
  for (const auto& s : m.species) species.append(py::dict(py::arg("label") = s.label, py::arg("column") = s.column));
  for (const auto& c : m.conditions) conditions.append(py::dict(py::arg("label") = c.label, py::arg("column") = c.column));
  for (const auto& o : m.outputs)
    outputs.append(py::dict(py::arg("label") = o.label, py::arg("formula") = o.formula,
                            py::arg("columns") = List(o.columns), py::arg("sigma") = o.sigma));
  for (const auto& p : m.parameters)
    parameters.append(py::dict(py::arg("label") = p.label, py::arg("start") = p.value,
                               py::arg("adjustable") = p.adjustable, py::arg("equal_to") = p.equal_to,
                               py::arg("lower") = p.lower, py::arg("upper") = p.upper,
                               py::arg("log10") = p.log10));
  r["species"] = species;
  r["conditions"] = conditions;
  r["outputs"] = outputs;
  r["parameters"] = parameters;
  r["weight_exponent"] = m.settings.weight_exponent;
  return r;
}

py::list ParameterRecords(const FitResult& fit) {
  py::list out;
  for (const qcli::ParameterResult& p : fit.parameters) {
    py::dict r;
    r["label"] = p.label;
    r["index"] = p.index;
    r["value"] = p.value;
    r["se"] = Number(p.se, p.has_se);
    // The ci95 keys exist only when an interval was computed; the other optional values are
    // present as None instead.
    if (p.has_ci) {
      r["ci95_low"] = p.ci_low;
      r["ci95_high"] = p.ci_high;
    }
    r["module_sd"] = Number(p.sd, p.has_sd);
    r["module_relative_sd"] = Number(p.relative_sd, p.has_sd);
    r["scale"] = p.log10 ? "log10" : "linear";
    r["constant"] = p.constant;
    r["log10_value"] = Number(p.log10_value, p.has_log10);
    // The standard error on the log10 scale needs both a log10 value and a standard error.
    r["log10_se"] = Number(p.log10_se, p.has_log10 && p.has_se);
    r["fixed"] = p.fixed;
    r["tied"] = p.tied;
    r["at_minimum"] = p.at_minimum;
    r["at_maximum"] = p.at_maximum;
    r["flags"] = p.Flags();
    out.append(r);
  }
  return out;
}

py::dict StatisticsRecord(const FitResult& fit) {
  const qcli::FitStatistics& h = fit.statistics;
  py::dict r;
  r["observations"] = h.observations;
  r["observed_pairs"] = h.observed_pairs;
  r["adjustable"] = fit.adjustable;
  // Observations less the adjustable count of the fit: 20 observations and 3 adjustable parameters
  // give 17.
  r["degrees_of_freedom"] = h.observations - fit.adjustable;
  r["weighted_sum_of_squares"] = static_cast<double>(h.weighted_ss);
  r["s2"] = h.s2;
  r["residual_variance"] = fit.record.residual_variance;
  r["determination"] = fit.record.determination;
  // Present only for the module engine; None for the trust-region engine.
  r["variance_factor"] = Number(h.variance_factor, fit.engine == Engine::kModule);
  r["all_solved"] = fit.record.all_solved;
  // None when no lack-of-fit test was made, else its F ratio, both degrees of freedom and
  // probability.
  if (h.lack_of_fit)
    r["lack_of_fit"] = py::dict(py::arg("f") = h.f_ratio, py::arg("df_lack_of_fit") = h.lack_of_fit_df,
                                py::arg("df_pure_error") = h.pure_error_df, py::arg("probability") = h.f_probability);
  else
    r["lack_of_fit"] = py::none();
  return r;
}

py::list PointRecords(const FitResult& fit) {
  const ModelFile& m = *fit.model;
  const size_t species = m.species.size();
  py::list out;
  for (size_t k = 0; k < fit.points.size(); ++k) {
    const Point& p = fit.points[k];
    py::dict r;
    r["line"] = p.line;
    r["use"] = std::string(1, p.use);
    r["solved"] = p.solved;
    // 0.0 when the plot axis holds fewer values than there are points.
    r["x"] = k < fit.axis.values.size() ? fit.axis.values[k] : 0.0;
    py::list cond, data, free, outs;
    for (size_t c = 0; c < m.conditions.size(); ++c) cond.append(p.conditions[c]);
    for (size_t s = 0; s < species; ++s) data.append(p.data[s]);
    // Left empty unless the free values cover exactly every point times every species.
    for (size_t s = 0; s < species && fit.free.size() == fit.points.size() * species; ++s)
      free.append(fit.free[k * species + s]);
    for (size_t o = 0; o < m.outputs.size(); ++o) {
      const qcli::OutputStatistics& s = fit.statistics.points[k][o];
      py::list obs;
      // Only the first s.count replicates are observations; with none, mean and residual are None
      // while computed and weight are still given.
      for (int i = 0; i < s.count; ++i) obs.append(p.obs[o][static_cast<size_t>(i)]);
      outs.append(py::dict(py::arg("observed") = obs, py::arg("mean") = Number(static_cast<double>(s.mean), s.count > 0),
                           py::arg("computed") = p.computed[o],
                           py::arg("residual") = Number(s.residual, s.count > 0),
                           py::arg("weight") = static_cast<double>(s.weight)));
    }
    r["conditions"] = cond;
    r["data"] = data;
    r["free"] = free;
    r["outputs"] = outs;
    out.append(r);
  }
  return out;
}

// Assembles the whole result as nested dicts and lists, with the JSON report of the command line
// beside it.
py::dict Record(const FitResult& fit, const std::string& json) {
  py::dict r;
  r["engine"] = std::string(qcli::EngineName(fit.engine));
  r["model"] = ModelRecord(*fit.model, *fit.data);
  r["converged"] = fit.converged;
  r["stop"] = fit.stop;
  r["note"] = fit.note;
  r["iterations"] = fit.IterationCount();
  r["accepted_steps"] = fit.accepted_steps;
  r["refused_steps"] = fit.refused_steps;
  r["parameters"] = ParameterRecords(fit);
  py::list adjusted;
  // fit.adjusted holds indices into the model's parameters; the labels are given in that order,
  // which is the order of the covariance and correlation rows.
  for (size_t a : fit.adjusted) adjusted.append(fit.model->parameters[a].label);
  r["adjusted"] = adjusted;
  r["covariance"] = Matrix(fit.covariance, fit.adjusted.size());
  r["correlation"] = Matrix(fit.correlation, fit.adjusted.size());
  r["statistics"] = StatisticsRecord(fit);
  r["points"] = PointRecords(fit);
  py::list history;
  for (const qcli::IterationRecord& it : fit.iterations)
    history.append(py::dict(py::arg("iteration") = it.iteration, py::arg("weighted_ss") = it.weighted_ss,
                            py::arg("residual_variance") = it.residual_variance,
                            py::arg("step_accepted") = it.step_accepted, py::arg("values") = List(it.values)));
  r["history"] = history;
  // The axis label when set, else the axis name.
  r["x_label"] = fit.axis.label.empty() ? fit.axis.name : fit.axis.label;
  r["x_log"] = fit.axis.log;
  r["series"] = fit.series;
  py::list curves;
  for (const qcli::Curve& c : fit.curves) {
    py::list x, y;
    // Each curve's points are split into parallel x and y lists for plotting.
    for (const auto& [cx, cy] : c.xy) {
      x.append(cx);
      y.append(cy);
    }
    curves.append(py::dict(py::arg("output") = c.output, py::arg("series") = c.series, py::arg("x") = x,
                           py::arg("y") = y));
  }
  r["curves"] = curves;
  py::list warnings;
  for (const qcli::FitWarning& w : fit.warnings) warnings.append(w.text);
  r["warnings"] = warnings;
  r["report_json"] = json;
  return r;
}

// The fitted model with the parameters' values replaced by `values` (the starts of a refit).
void SetValues(ModelFile& model, const std::vector<double>& values) {
  // An empty list keeps the starts of the model file.
  if (values.empty()) return;
  // Thrown inside Guarded while stage is still "ModelError".
  if (values.size() != model.parameters.size())
    qcli::Fail(std::to_string(values.size()) + " values given for the " + std::to_string(model.parameters.size()) +
               " parameters of " + model.path);
  for (size_t p = 0; p < values.size(); ++p) model.parameters[p].value = values[p];
}

py::dict Fit(const std::string& model_path, const std::string& data_path, const std::string& engine_name,
             int max_iterations, int threads, const std::vector<double>& values, bool curves) {
  // Argument checks run before the lock and raise ValueError.
  const Engine engine = EngineNamed(engine_name);
  if (max_iterations < 1) throw py::value_error("max_iterations must be at least 1");
  // Declared outside the worker so they outlive it: fit keeps pointers to them, and Record reads
  // through those pointers after Guarded returns.
  std::optional<ModelFile> model;
  std::optional<DataSet> data;
  FitResult fit;
  // Set by the worker to the resolved data file and read after it to reclassify a failure.
  std::string json, data_file;
  const std::optional<Failure> failure = Guarded(model_path, data_path, [&](const char*& stage) {
    // Reading the model and applying the given values both fall in the "ModelError" stage.
    model.emplace(qcli::ReadFitModel(model_path, engine));
    SetValues(*model, values);
    stage = "DataError";
    data_file = qcli::DataPath(*model, data_path);
    data.emplace(qcli::ReadData(*model, data_file, true));
    const qcli::PlotX plot_x = qcli::ReadPlotX(*model, *data);
    stage = "FitError";
    // Only a positive count changes the module's thread count; 0 leaves the count in force.
    if (threads > 0) Quellar_SetThreads(threads);
    qcli::FitOptions options;
    options.engine = engine;
    options.threads = threads;
    options.model_path = model_path;
    options.data_path = data_file;
    options.max_iterations = max_iterations;
    options.quiet = true;
    options.out_dir = curves ? "-" : "";  // only whether the smooth curves are computed
    fit.engine = engine;
    fit.model = &*model;
    fit.data = &*data;
    if (engine == Engine::kModule)
      qcli::FitWithModule(options, plot_x, nullptr, fit);
    else
      qcli::FitWithTrustRegion(options, plot_x, nullptr, fit);
    // Built while the module lock is still held, as the rest of the fit is.
    json = qcli::JsonReport(fit);
  });
  if (failure) {
    Failure f = *failure;
    // A message that starts with the resolved data file, followed by ":" or a space, is a
    // DataError whatever stage raised it; the resolved path can differ from data_path, which
    // KindOf tested.
    if (StartsWith(f.message, data_file + ":") || (!data_file.empty() && StartsWith(f.message, data_file + " ")))
      f.kind = "DataError";
    Raise(f);
  }
  // Built with the interpreter's lock held, after the module lock is released.
  return Record(fit, json);
}

py::dict Simulate(const std::string& model_path, const std::string& data_path, const std::string& engine_name,
                  const std::vector<double>& values, double noise, uint64_t seed) {
  qcli::SimulateOptions options;
  options.engine = EngineNamed(engine_name);
  options.model_path = model_path;
  options.data_path = data_path;
  options.noise = noise;
  options.seed = seed;
  options.values = values;
  // Written as !(noise >= 0) so that NaN is refused as well as negative values.
  if (!(noise >= 0)) throw py::value_error("noise must be a standard deviation of 0 or more");
  qcli::SimulatedData simulated;
  const std::optional<Failure> failure = Guarded(model_path, data_path, [&](const char*& stage) {
    // The stage is never advanced, so every failure starts as a ModelError.
    stage = "ModelError";
    simulated = qcli::Simulate(options);
  });
  if (failure) {
    Failure f = *failure;
    // Then any "ModelError" whose message does not start with the model path and ":" becomes a
    // DataError, including non-user exceptions; a UserError that names the data file is already
    // one through KindOf.
    if (f.kind == std::string("ModelError") && !StartsWith(f.message, model_path + ":")) f.kind = "DataError";
    Raise(f);
  }
  py::dict r;
  r["data_file"] = simulated.path;
  r["header"] = simulated.header;
  r["rows"] = simulated.rows;
  r["unsolved_lines"] = simulated.unsolved_lines;
  return r;
}

}  // namespace
}  // namespace qpy

// Binds fit and simulate with keyword arguments and defaults, and exposes the program's size
// limits as a plain dict.
PYBIND11_MODULE(_quellar, m) {
  m.doc() = "The compiled part of the quellar package: fits and simulations through the quellar program's code.";
  // An empty data_path and an empty values list are passed through as they are: the data file is
  // then resolved by qcli::DataPath, and the model's own starts are kept.
  m.def("fit", &qpy::Fit, py::arg("model_path"), py::arg("data_path") = "", py::arg("engine") = "trust-region",
        py::arg("max_iterations") = 100, py::arg("threads") = 0, py::arg("values") = std::vector<double>{},
        py::arg("curves") = true,
        "Fits a model file to its data file (or data_path) as 'quellar fit' does; returns the result as a dict.");
  m.def("simulate", &qpy::Simulate, py::arg("model_path"), py::arg("data_path") = "",
        py::arg("engine") = "trust-region", py::arg("values") = std::vector<double>{}, py::arg("noise") = 0.0,
        py::arg("seed") = 1,
        "Computes the outputs at the parameters' values as 'quellar simulate' does; returns header and rows.");
  // Copied once at import; the dict holds the limits' values, not references to them.
  m.attr("limits") = py::dict(py::arg("species") = qcli::kMaxSpecies, py::arg("parameters") = qcli::kMaxParameters,
                              py::arg("conditions") = qcli::kMaxConditions, py::arg("outputs") = qcli::kMaxOutputs,
                              py::arg("points") = qcli::kMaxPoints, py::arg("replicates") = qcli::kMaxReplicates,
                              py::arg("observations") = qcli::kMaxObservations);
}
