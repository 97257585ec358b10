// quellar check: prepare the model's formulas without data points and show what the module
// made of them, or name the formula it rejects.
#include <fmt/format.h>

#include "base/user_error.h"
#include "commands/commands.h"
#include "read/model_file.h"
#include "run/diagnose.h"
#include "run/module_run.h"

namespace qcli {
namespace {

// The species vectors in t are indexed like model.species, so F1 and D1 go with species 0.
void PrintSpecies(const ModelFile& model, const PreparedTexts& t) {
  if (!model.species.empty()) fmt::print("species\n");
  for (size_t s = 0; s < model.species.size(); ++s) {
    const SpeciesSpec& sp = model.species[s];
    // A species without a column prints "-" instead of a quoted name.
    fmt::print("  F{:<2} {:<14} datum D{} from column {}\n", s + 1, sp.label, s + 1,
               sp.column.empty() ? "-" : "'" + sp.column + "'");
    fmt::print("      total      {}\n", t.species_total[s]);
    // The maximum line appears only when the prepared maximum text is non-empty.
    if (!t.species_maximum[s].empty()) fmt::print("      maximum    {}\n", t.species_maximum[s]);
    fmt::print("      derivative {}\n", t.species_derivative[s]);
  }
}

void PrintParameters(const ModelFile& model, const PreparedTexts& t) {
  if (!model.parameters.empty()) fmt::print("parameters\n");
  for (size_t p = 0; p < model.parameters.size(); ++p) {
    const ParameterSpec& ps = model.parameters[p];
    // The word is adjustable, else tied when equal_to is set, else fixed; the minimum comes from
    // the file, and the maximum and equal-to from the prepared texts.
    fmt::print("  A{:<2} {:<14} value {}  {}{}{}{}{}\n", p + 1, ps.label, ps.value,
               ps.adjustable ? "adjustable" : ps.equal_to.empty() ? "fixed" : "tied",
               ps.log10 ? "  on the log10 scale" : "", ps.minimum.empty() ? "" : "  minimum " + ps.minimum,
               t.parameter_maximum[p].empty() ? "" : "  maximum " + t.parameter_maximum[p],
               t.parameter_equal_to[p].empty() ? "" : "  equal to " + t.parameter_equal_to[p]);
  }
}

void PrintConditionsAndOutputs(const ModelFile& model, const PreparedTexts& t) {
  if (!model.conditions.empty()) fmt::print("conditions\n");
  for (size_t c = 0; c < model.conditions.size(); ++c)
    fmt::print("  P{:<2} {:<14} column '{}'\n", c + 1, model.conditions[c].label, model.conditions[c].column);
  if (!model.outputs.empty()) fmt::print("outputs\n");
  for (size_t o = 0; o < model.outputs.size(); ++o) {
    const OutputSpec& out = model.outputs[o];
    // "column" takes an s unless there is exactly one replicate, and the sigma column is shown
    // only when one is named.
    fmt::print("  {:<3} {:<14} {}   ({} replicate column{}: {}{})\n", o + 1, out.label, t.outputs[o],
               out.replicates, out.replicates == 1 ? "" : "s", fmt::join(out.columns, ", "),
               out.sigma.empty() ? "" : "; sigma column: " + out.sigma);
  }
}

}  // namespace

int RunCheck(const std::string& model_path, Engine engine) {
  const ModelFile model = ReadModelFile(model_path, engine);
  // An empty point list, so the formulas are prepared without data and nothing is fitted.
  ModuleRun run(model, {});
  // Nothing is printed until the model has been prepared and its texts copied into t.
  Initialise(run, model, nullptr);
  const PreparedTexts t = run.Texts();
  // t is a copy, so the printing below needs no live module run after Release.
  run.Release();

  // The heading is the title with the path in parentheses, or the path alone when there is no
  // title.
  fmt::print("{}\n", model.title.empty() ? model.path : fmt::format("{} ({})", model.title, model.path));
  fmt::print("model text   {}\n", t.model);
  PrintSpecies(model, t);
  PrintParameters(model, t);
  PrintConditionsAndOutputs(model, t);
  const Settings& s = model.settings;
  fmt::print("settings     weight_exponent {}, solve_tolerance {}, damping {}, relative_tolerance {}\n",
             s.weight_exponent, s.solve_tolerance, s.damping, s.relative_tolerance);
  fmt::print("every formula was prepared; the model file suits the {} engine\n", EngineName(engine));
  return kExitSuccess;
}

}  // namespace qcli
