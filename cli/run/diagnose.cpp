#include "run/diagnose.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "base/user_error.h"

namespace qcli {
namespace {

// Runs Calcul_initial on `model` without points; the failure text, or nothing when every
// formula was prepared.
std::optional<std::string> TryPrepare(const ModelFile& model) {
  try {
    ModuleRun run(model, {});
    const int status = run.Initial();
    if (status != 0) return fmt::format("the module rejected it (Status {})", status);
  } catch (const UserError& e) {
    return e.message;
  }
  return std::nullopt;
}

// The model reduced to its model text: every species' total its datum, no maxima, no ties,
// no outputs. Each formula is then put back alone and prepared.
ModelFile Core(const ModelFile& model) {
  ModelFile core = model;
  for (size_t s = 0; s < core.species.size(); ++s) {
    core.species[s].total = fmt::format("D{}", s + 1);
    core.species[s].maximum.clear();
  }
  for (auto& p : core.parameters) p.maximum.clear(), p.equal_to.clear();
  core.outputs.clear();
  return core;
}

std::string Rejected(const ModelFile& model, const std::string& what, const std::string& formula,
                     const std::string& why) {
  return fmt::format("{}: {} «{}»: {}", model.path, what, formula, why);
}

std::optional<std::string> DiagnoseSpecies(const ModelFile& model, const ModelFile& core) {
  for (size_t s = 0; s < model.species.size(); ++s) {
    const SpeciesSpec& sp = model.species[s];
    ModelFile v = core;
    v.species[s].total = sp.total;
    if (auto f = TryPrepare(v)) return Rejected(model, fmt::format("the total of species '{}'", sp.label), sp.total, *f);
    if (sp.maximum.empty()) continue;
    v.species[s].maximum = sp.maximum;
    if (auto f = TryPrepare(v))
      return Rejected(model, fmt::format("the maximum of species '{}'", sp.label), sp.maximum, *f);
  }
  return std::nullopt;
}

std::optional<std::string> DiagnoseParameters(const ModelFile& model, const ModelFile& core) {
  for (size_t p = 0; p < model.parameters.size(); ++p) {
    const ParameterSpec& ps = model.parameters[p];
    if (!ps.maximum.empty()) {
      ModelFile v = core;
      v.parameters[p].maximum = ps.maximum;
      if (auto f = TryPrepare(v))
        return Rejected(model, fmt::format("the maximum of parameter '{}'", ps.label), ps.maximum, *f);
    }
    if (!ps.equal_to.empty()) {
      ModelFile v = core;
      v.parameters[p].equal_to = ps.equal_to;
      if (auto f = TryPrepare(v))
        return Rejected(model, fmt::format("the equal_to of parameter '{}'", ps.label), ps.equal_to, *f);
    }
  }
  return std::nullopt;
}

// Finds the formula that the module rejects by preparing each formula on its own, with
// placeholder totals for the other species. Returns a message naming the formula, or nothing.
std::optional<std::string> DiagnoseFormulas(const ModelFile& model) {
  const ModelFile core = Core(model);
  if (auto f = TryPrepare(core)) return Rejected(model, "the model text", model.model, *f);
  if (auto named = DiagnoseSpecies(model, core)) return named;
  if (auto named = DiagnoseParameters(model, core)) return named;
  for (const OutputSpec& o : model.outputs) {
    ModelFile v = core;
    v.outputs = {o};
    if (auto f = TryPrepare(v)) return Rejected(model, fmt::format("the formula of output '{}'", o.label), o.formula, *f);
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
      for (const Point& p : probe.ReadPoints())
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

// The data line of point k (from 1), "" when there is no such point.
std::string PointLine(const DataSet* data, long k) {
  if (!data || k < 1 || static_cast<size_t>(k) > data->points.size()) return "";
  return fmt::format("{}:{}", data->path, data->points[static_cast<size_t>(k) - 1].line);
}

// The first number after "point " in a text of the module, 0 for none.
long FirstPointNamed(const std::string& text) {
  for (size_t at = 0; (at = text.find("point ", at)) != std::string::npos; at += 6)
    if (at + 6 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 6]))) return std::atol(text.c_str() + at + 6);
  return 0;
}

// A text of the module with each "point N" followed by its data line: "point 4 (data.csv:5)".
std::string WithDataLines(const std::string& text, const DataSet* data) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find("point ", from)) != std::string::npos;) {
    size_t end = at + 6;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    out += text.substr(from, end - from);
    const std::string line = end > at + 6 ? PointLine(data, std::atol(text.c_str() + at + 6)) : "";
    if (!line.empty()) out += " (" + line + ")";
    from = end;
  }
  return out + text.substr(from);
}

// A Status that no formula explains: the solver met a singular system (or none at all: no
// species present) in its Newton stage, and the error word then froze every later Newton
// stage. The first point it left unsolved is where.
[[noreturn]] void FailSolver(ModuleRun& run, const ModelFile& model, const DataSet* data, int status) {
  const std::string why = fmt::format(
      "the module's solver met a singular system (Status {}: the Newton matrix of the species' equations has no "
      "inverse, or no species is present), and solved no point after it that its first stage left unsolved",
      status);
  if (data) {
    const std::vector<Point> points = run.ReadPoints();
    for (size_t k = 1; k <= points.size(); ++k)
      if (!points[k - 1].solved) Fail(fmt::format("{}: at this point {}", PointLine(data, static_cast<long>(k)), why));
  }
  Fail(fmt::format("{}: {}", model.path, why));
}

}  // namespace

void Initialise(ModuleRun& run, const ModelFile& model, const DataSet* data) {
  int status = 0;
  try {
    status = run.Initial();
  } catch (const UserError& e) {
    if (auto named = DiagnoseFormulas(model)) Fail(*named);
    long k = run.failure_info.point;
    if (k == 0) k = FirstPointNamed(run.failure);
    if (const std::string line = PointLine(data, k); !line.empty())
      Fail(fmt::format("{}: {}", line, WithDataLines(e.message, data)));
    if (data)
      if (auto traced = TracePointFailure(model, *data)) Fail(fmt::format("{}; then {}", *traced, e.message));
    Fail(fmt::format("{}: {}", model.path, e.message));
  }
  if (status != 0) {
    if (auto named = DiagnoseFormulas(model)) Fail(*named);
    FailSolver(run, model, data, status);
  }
}

}  // namespace qcli
