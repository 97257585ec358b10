/*
 * Reads a TOML model file into a ModelFile and refuses, with the file, the key and the item,
 * anything the module or the chosen engine cannot take. ReadModelFile parses the file, reads the
 * species, the model formula, the parameters, conditions, outputs and complexes through ReadItems
 * (each item by its own reader, given a TableReader whose context names the item), then the
 * settings, data and plot tables. The cross-checks run only once every item is read: CheckWeights,
 * then CheckFormulaNames, which builds FormulaCounts from the declared counts and labels and
 * checks every formula with CheckFormula against them. The engine decides which parameter and
 * output checks apply.
 */
#include "read/model_file.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <filesystem>

#include "base/limits.h"
#include "base/user_error.h"
#include "read/formula_check.h"
#include "read/point_formula.h"
#include "read/toml_table.h"

namespace qcli {
namespace {

namespace fs = std::filesystem;

// Both filesystem queries take an error_code, so a query that fails yields false instead of
// throwing; a TOML syntax error is reported at the line and column where its source region begins.
toml::table ParseFile(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) Fail(fmt::format("{}: no such model file", path));
  if (fs::is_directory(path, ec)) Fail(fmt::format("{}: is a directory, not a model file", path));
  try {
    return toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    Fail(fmt::format("{}:{}:{}: bad TOML: {}", path, b.line, b.column, e.description()));
  }
}

// The items of an array of tables ([[species]], ...), each read by `read_one(reader, index)`
// with the reader's context "<singular> <index>"; their labels must differ and their count
// stay within the module's `limit`.
template <class Item, class ReadOne>
std::vector<Item> ReadItems(const std::string& path, const toml::table& root, const char* key, const char* singular,
                            const char* plural, size_t limit, ReadOne read_one) {
  std::vector<Item> items;
  std::vector<std::string> labels;
  size_t index = 0;
  // The index counts from 1, so the third [[output]] table is read with the context "output 3".
  for (const toml::table* t : TableArray(path, root, key)) {
    ++index;
    TableReader reader{path, *t, fmt::format("{} {}", singular, index)};
    items.push_back(read_one(reader, index));
    labels.push_back(items.back().label);
  }
  // Labels are compared only after every item is read, so a duplicate label is reported before an
  // excess count.
  CheckUnique(path, labels, plural);
  if (items.size() > limit)
    Fail(fmt::format("{}: {} {} declared; the module takes at most {}", path, items.size(), plural, limit));
  return items;
}

SpeciesSpec ReadSpecies(TableReader& r, size_t index) {
  CheckKeys(r.file, r.table, r.context, {"label", "total", "maximum", "column"});
  SpeciesSpec s;
  s.label = Label(r, "S", index);
  // The context is refined as soon as the label is known, so every later message about this
  // species names it.
  r.context = fmt::format("species {} ('{}')", index, s.label);
  s.total = *r.Formula("total", true);
  s.maximum = r.Formula("maximum", false).value_or("");
  auto column = r.Text("column", false);
  // column_given records whether 'column' was written, since the column otherwise takes the label:
  // label "Cu" with no column gives column "Cu" and column_given false.
  s.column_given = column.has_value();
  s.column = column.value_or(s.label);
  return s;
}

// A bound of a parameter (a constant formula) as a number.
double BoundValue(const TableReader& r, const char* key, const std::string& formula) {
  // The value is evaluated only when compilation succeeded; the 0.0 on failure is never returned,
  // because the same failed compilation reaches the Fail below.
  FormulaCompilation c = CompilePointFormula(formula, "");
  const double v = c.error.empty() ? EvaluatePointFormula(c.formula, {}, FormulaGuards::kModule) : 0.0;
  // A NaN result is refused like a compile error.
  if (!c.error.empty() || std::isnan(v))
    Fail(fmt::format("{}: {}: '{}' «{}» must be a constant{}", r.Place(key), r.context, key, formula,
                     c.error.empty() ? "" : ": " + c.error));
  return v;
}

// The scale of a parameter: "linear" (the default) or "log10".
bool ReadScale(const TableReader& r) {
  // An absent key reads as "linear"; only "log10" makes the function return true.
  const std::string scale = r.Text("scale", false).value_or("linear");
  if (scale != "linear" && scale != "log10")
    Fail(fmt::format("{}: {}: 'scale' is '{}'; give \"linear\" or \"log10\"", r.Place("scale"), r.context, scale));
  return scale == "log10";
}

// What the module's own iteration cannot do: it moves a value by at most half of itself per
// iteration (so a start of 0 stays 0 and a negative one moves away from its step), and it knows
// no minimum. (It fits a log10 parameter's value itself; the report gives the logarithm.)
void CheckForModule(const TableReader& r, const ParameterSpec& p) {
  // The negated comparisons below also refuse a NaN value. The log10 check applies to fixed
  // parameters too; the positive-start check applies only to adjustable ones, so an adjustable
  // parameter starting at 0 is refused.
  if (!p.minimum.empty())
    Fail(fmt::format("{}: {}: 'minimum' is taken by the trust-region engine only, not by --engine module",
                     r.Place("minimum"), r.context));
  if (p.log10 && !(p.value > 0))
    Fail(fmt::format("{}: {}: a parameter on the log10 scale needs a positive value, got {}", r.Place("value"),
                     r.context, p.value));
  if (p.adjustable && !(p.value > 0))
    Fail(fmt::format("{}: {}: an adjustable parameter needs a positive starting value (the module moves a value by "
                     "at most half of itself per iteration), got {}",
                     r.Place("value"), r.context, p.value));
}

// The trust region's bounds: a start within them, a positive value and minimum for a
// logarithmic parameter.
void CheckForTrustRegion(const TableReader& r, ParameterSpec& p) {
  // A bound naming a cell is refused below, with the other formulas' names.
  if (!p.minimum.empty() && FormulaNames(p.minimum).empty()) p.lower = BoundValue(r, "minimum", p.minimum);
  // A bound that names a cell is not evaluated here and leaves lower or upper as ParameterSpec
  // sets them.
  if (!p.maximum.empty() && FormulaNames(p.maximum).empty()) p.upper = BoundValue(r, "maximum", p.maximum);
  // With neither bound given this compares ParameterSpec's default bounds; a NaN bound fails here
  // because the comparison is negated.
  if (!(p.lower < p.upper))
    Fail(fmt::format("{}: {}: the minimum {} is not below the maximum {}", r.Place("minimum"), r.context, p.lower,
                     p.upper));
  if (p.log10 && !(p.value > 0))
    Fail(fmt::format("{}: {}: a parameter on the log10 scale needs a positive value, got {}", r.Place("value"),
                     r.context, p.value));
  // A positive minimum is required only when one is written; otherwise lower keeps its default.
  if (p.log10 && !p.minimum.empty() && !(p.lower > 0))
    Fail(fmt::format("{}: {}: a parameter on the log10 scale needs a positive minimum, got {}", r.Place("minimum"),
                     r.context, p.lower));
  // Only an adjustable parameter must start inside its bounds: with minimum 1 and maximum 10, a
  // start of 0.5 is refused when adjustable and kept when fixed.
  if (p.adjustable && !(p.value >= p.lower && p.value <= p.upper))
    Fail(fmt::format("{}: {}: the starting value {} lies outside the bounds [{}, {}]", r.Place("value"), r.context,
                     p.value, p.lower, p.upper));
}

ParameterSpec ReadParameter(TableReader& r, size_t index, Engine engine) {
  CheckKeys(r.file, r.table, r.context, {"label", "value", "adjustable", "maximum", "minimum", "equal_to", "scale",
                                          "constant"});
  ParameterSpec p;
  p.label = Label(r, "A", index);
  r.context = fmt::format("parameter {} ('{}')", index, p.label);
  p.value = *r.Number("value", true);
  p.maximum = r.Formula("maximum", false).value_or("");
  p.minimum = r.Formula("minimum", false).value_or("");
  p.equal_to = r.Formula("equal_to", false).value_or("");
  p.log10 = ReadScale(r);
  p.constant = r.Boolean("constant").value_or(false);
  auto adjustable = r.Boolean("adjustable");
  // Tied means equal_to holds something other than spaces and tabs.
  const bool tied = p.equal_to.find_first_not_of(" \t") != std::string::npos;
  if (tied && adjustable.value_or(false))
    Fail(fmt::format("{}: {}: a parameter tied by 'equal_to' takes its value from the formula and cannot be "
                     "adjustable",
                     r.Place("adjustable"), r.context));
  // Without an 'adjustable' key a parameter is fitted unless it is tied.
  p.adjustable = adjustable.value_or(!tied);
  if (engine == Engine::kModule)
    CheckForModule(r, p);
  else
    CheckForTrustRegion(r, p);
  return p;
}

ConditionSpec ReadCondition(TableReader& r, size_t index) {
  CheckKeys(r.file, r.table, r.context, {"label", "column"});
  ConditionSpec c;
  c.label = Label(r, "P", index);
  // The data column defaults to the label.
  c.column = r.Text("column", false).value_or(c.label);
  return c;
}

// The replicate columns of an output: 'columns' as given (and 'replicates' agreeing with
// them), else the label for one replicate and label_1 .. label_n for n.
void ReadOutputColumns(const TableReader& r, OutputSpec& o) {
  auto replicates = r.Integer("replicates");
  auto columns = r.TextList("columns");
  // The range of 'replicates' is checked whether or not 'columns' is given.
  if (replicates && (*replicates < 1 || *replicates > static_cast<int64_t>(kMaxReplicates)))
    Fail(fmt::format("{}: {}: 'replicates' is {}; the module takes 1 to {} observations per point",
                     r.Place("replicates"), r.context, *replicates, kMaxReplicates));
  if (!columns) {
    // For label "Y": no keys give the single column "Y"; replicates = 3 gives "Y_1", "Y_2", "Y_3".
    o.replicates = static_cast<int>(replicates.value_or(1));
    if (o.replicates == 1)
      o.columns = {o.label};
    else
      for (int k = 1; k <= o.replicates; ++k) o.columns.push_back(fmt::format("{}_{}", o.label, k));
    return;
  }
  o.columns = *columns;
  // A given column list may be neither empty nor longer than the module's replicate limit.
  if (o.columns.empty() || o.columns.size() > kMaxReplicates)
    Fail(fmt::format("{}: {}: 'columns' names {} columns; give 1 to {}", r.Place("columns"), r.context,
                     o.columns.size(), kMaxReplicates));
  // Without 'replicates' the count follows the columns; with both, they must agree.
  o.replicates = static_cast<int>(replicates.value_or(static_cast<int64_t>(o.columns.size())));
  if (static_cast<size_t>(o.replicates) != o.columns.size())
    Fail(fmt::format("{}: {}: 'replicates' is {} but 'columns' names {} columns", r.Place("replicates"), r.context,
                     o.replicates, o.columns.size()));
}

OutputSpec ReadOutput(TableReader& r, size_t index, Engine engine) {
  CheckKeys(r.file, r.table, r.context, {"label", "formula", "replicates", "columns", "sigma"});
  OutputSpec o;
  o.label = Label(r, "Y", index);
  r.context = fmt::format("output {} ('{}')", index, o.label);
  o.formula = *r.Formula("formula", true);
  ReadOutputColumns(r, o);
  o.sigma = r.Text("sigma", false).value_or("");
  // A 'sigma' key that is present but reads as empty is refused instead of meaning "no sigma".
  if (r.table.get("sigma") && o.sigma.empty())
    Fail(fmt::format("{}: {}: 'sigma' names no column", r.Place("sigma"), r.context));
  // A sigma column is accepted only by the trust-region engine.
  if (!o.sigma.empty() && engine == Engine::kModule)
    Fail(fmt::format("{}: {}: weights from a 'sigma' column are taken by the trust-region engine only, not by "
                     "--engine module",
                     r.Place("sigma"), r.context));
  return o;
}

// The largest number of [[complex]] tables: the program computes them itself, so only the
// report's width bounds them.
constexpr size_t kMaxComplexes = 30;

ComplexSpec ReadComplex(TableReader& r, size_t index) {
  CheckKeys(r.file, r.table, r.context, {"label", "formula"});
  ComplexSpec c;
  c.label = Label(r, "C", index);
  r.context = fmt::format("complex {} ('{}')", index, c.label);
  c.formula = *r.Formula("formula", true);
  // The formula must compile here; its names are checked against the file's counts later, in
  // CheckFormulaNames.
  const FormulaCompilation compiled = CompilePointFormula(c.formula, "ADFP");
  if (!compiled.error.empty())
    Fail(fmt::format("{}: {}: the formula «{}» {}", r.Place("formula"), r.context, c.formula, compiled.error));
  return c;
}

void ReadSettings(const std::string& path, const toml::table& root, Settings& s) {
  const toml::table* t = SubTable(path, root, "settings");
  // Without a [settings] table the caller's values in s stay unchanged.
  if (!t) return;
  TableReader r{path, *t, "[settings]"};
  CheckKeys(path, *t, r.context, {"weight_exponent", "solve_tolerance", "damping", "relative_tolerance"});
  // Each key that is absent keeps the value s already holds.
  s.weight_exponent = r.Number("weight_exponent", false).value_or(s.weight_exponent);
  s.solve_tolerance = r.Number("solve_tolerance", false).value_or(s.solve_tolerance);
  s.damping = r.Number("damping", false).value_or(s.damping);
  s.relative_tolerance = r.Number("relative_tolerance", false).value_or(s.relative_tolerance);
  // The negated comparisons below also refuse NaN.
  if (!(s.solve_tolerance > 0))
    Fail(fmt::format("{}: [settings]: 'solve_tolerance' must be positive", r.Place("solve_tolerance")));
  if (!(s.damping >= 0)) Fail(fmt::format("{}: [settings]: 'damping' must not be negative", r.Place("damping")));
  if (!(s.relative_tolerance > 0))
    Fail(fmt::format("{}: [settings]: 'relative_tolerance' must be positive", r.Place("relative_tolerance")));
}

// Weights come from the weight exponent or from sigma columns, not from both.
void CheckWeights(const ModelFile& m) {
  // A weight_exponent of 0 counts as no exponent weighting, so either source alone passes.
  if (!HasSigma(m) || m.settings.weight_exponent == 0) return;
  Fail(fmt::format("{}: [settings] weight_exponent = {} and a 'sigma' column both weigh the observations; give one "
                   "of them",
                   m.path, m.settings.weight_exponent));
}

// [data]: the data file, relative to the model file's directory, and the selection column.
void ReadDataTable(const std::string& path, const toml::table& root, ModelFile& m) {
  const toml::table* t = SubTable(path, root, "data");
  if (!t) return;
  TableReader r{path, *t, "[data]"};
  CheckKeys(path, *t, r.context, {"file", "use"});
  if (auto file = r.Text("file", false)) {
    fs::path p(*file);
    // A relative path is joined to the model file's directory and normalised: model "runs/m.toml"
    // with file "../d.csv" gives "d.csv".
    m.data_file = p.is_absolute() ? p.string() : (fs::path(m.directory) / p).lexically_normal().string();
  }
  // Without 'use' the selection column keeps its existing value.
  m.use_column = r.Text("use", false).value_or(m.use_column);
}

// [plot]: what the x axis shows (a data column, or a formula of the data and conditions that
// the data file decides between), its label and its scale.
void ReadPlotTable(const std::string& path, const toml::table& root, ModelFile& m) {
  const toml::table* t = SubTable(path, root, "plot");
  if (!t) return;
  TableReader r{path, *t, "[plot]"};
  CheckKeys(path, *t, r.context, {"x", "x_label", "x_scale", "speciation_fraction_of"});
  m.plot_x = r.Text("x", false).value_or("");
  m.plot_x_label = r.Text("x_label", false).value_or("");
  const std::string scale = r.Text("x_scale", false).value_or("linear");
  // The plot's log scale is spelled "log", not "log10" as for a parameter.
  if (scale != "linear" && scale != "log")
    Fail(fmt::format("{}: [plot]: 'x_scale' is '{}'; give \"linear\" or \"log\"", r.Place("x_scale"), scale));
  m.plot_x_log = scale == "log";
  if (auto of = r.Text("speciation_fraction_of", false)) {
    // This relies on the species being read first; the index stored is 1-based, so 0 still means
    // "not found", and the loop stops at the first matching label.
    for (size_t i = 0; i < m.species.size() && m.speciation_fraction_of == 0; ++i)
      if (m.species[i].label == *of) m.speciation_fraction_of = static_cast<int>(i + 1);
    if (m.speciation_fraction_of == 0)
      Fail(fmt::format("{}: [plot]: 'speciation_fraction_of' is '{}', which is no species of the model file",
                       r.Place("speciation_fraction_of"), *of));
  }
}

// The labels drive the "'K' is the label of parameter 1" answers of CheckFormula. Each species
// contributes its column before its label, and when the column defaulted to the label both entries
// hold the same text, so the first match, the column's description, is the one reported.
FormulaCounts CountsOf(const ModelFile& m) {
  FormulaCounts c{static_cast<int>(m.parameters.size()), static_cast<int>(m.species.size()),
                  static_cast<int>(m.conditions.size()), {}};
  for (size_t i = 1; i <= m.parameters.size(); ++i)
    c.labels.emplace_back(m.parameters[i - 1].label, fmt::format("the label of parameter {}: formulas name it A{}", i, i));
  for (size_t i = 1; i <= m.species.size(); ++i) {
    c.labels.emplace_back(m.species[i - 1].column,
                          fmt::format("the data column of species {}: formulas name its datum D{}", i, i));
    c.labels.emplace_back(m.species[i - 1].label, fmt::format("the label of species {}: formulas name its free value "
                                                              "F{} and its datum D{}",
                                                              i, i, i));
  }
  for (size_t i = 1; i <= m.conditions.size(); ++i) {
    c.labels.emplace_back(m.conditions[i - 1].column, fmt::format("the data column of condition {}: formulas name it P{}", i, i));
    c.labels.emplace_back(m.conditions[i - 1].label, fmt::format("the label of condition {}: formulas name it P{}", i, i));
  }
  return c;
}

// A formula as a message quotes it: at most 60 characters.
std::string Quoted(const std::string& formula) {
  // A formula of 70 characters is quoted as its first 57 followed by "...", 60 characters in all.
  return formula.size() <= 60 ? "«" + formula + "»" : "«" + formula.substr(0, 57) + "...»";
}

// A formula's parentheses balance, and it reads as the module reads it: every name it uses
// is declared by the model file or is one of the module's functions, and nothing is left
// over. Returns the names it reads.
std::vector<std::pair<char, int>> CheckNames(const ModelFile& m, const std::string& formula, const std::string& what) {
  // The loop stops at the first negative depth, so ")(" ends at -1 and is refused instead of
  // summing back to 0.
  int depth = 0;
  for (char c : formula) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth < 0) break;
  }
  if (depth != 0) Fail(fmt::format("{}: {} {} has unbalanced parentheses", m.path, what, Quoted(formula)));
  // c.at is the 1-based character of the formula as written, blanks included.
  FormulaCheck c = CheckFormula(formula, CountsOf(m));
  if (!c.fault.empty()) Fail(fmt::format("{}: {} {} at character {}: {}", m.path, what, Quoted(formula), c.at, c.fault));
  return c.names;
}

void CheckFormulaNames(const ModelFile& m) {
  // The checks run in this order, so the first fault found in this order is the one reported.
  CheckNames(m, m.model, "the model text");
  for (const auto& s : m.species) {
    CheckNames(m, s.total, fmt::format("the total of species '{}'", s.label));
    if (!s.maximum.empty()) CheckNames(m, s.maximum, fmt::format("the maximum of species '{}'", s.label));
  }
  for (const auto& p : m.parameters) {
    // The module evaluates a parameter's maximum once, before it loads any parameter value or
    // point: a name in it would read a stale or zero cell.
    if (!p.maximum.empty())
      if (auto names = CheckNames(m, p.maximum, fmt::format("the maximum of parameter '{}'", p.label)); !names.empty())
        Fail(fmt::format("{}: the maximum of parameter '{}' {} names {}{}: a parameter's maximum must be a constant "
                         "(the module computes it once, before any value is loaded)",
                         m.path, p.label, Quoted(p.maximum), names[0].first, names[0].second));
    if (!p.minimum.empty())
      if (auto names = CheckNames(m, p.minimum, fmt::format("the minimum of parameter '{}'", p.label)); !names.empty())
        Fail(fmt::format("{}: the minimum of parameter '{}' {} names {}{}: a parameter's minimum must be a constant",
                         m.path, p.label, Quoted(p.minimum), names[0].first, names[0].second));
    // Unlike the bounds, equal_to may name cells; its names are checked only against the declared
    // counts.
    if (!p.equal_to.empty()) CheckNames(m, p.equal_to, fmt::format("the equal_to of parameter '{}'", p.label));
  }
  for (const auto& o : m.outputs) CheckNames(m, o.formula, fmt::format("the formula of output '{}'", o.label));
  for (const auto& c : m.complexes) CheckNames(m, c.formula, fmt::format("the formula of complex '{}'", c.label));
}

}  // namespace

// The module's largest counts stand in for the file's, so any well-formed name passes the range
// check; CheckForTrustRegion calls this before the file's counts are known. A formula with a fault
// yields no names, so BoundValue receives it and refuses it there.
std::vector<std::pair<char, int>> FormulaNames(const std::string& formula) {
  const FormulaCounts tables{QUELLAR_MAX_PARAMETERS, QUELLAR_MAX_SPECIES, QUELLAR_MAX_CONDITIONS, {}};
  return CheckFormula(formula, tables).names;
}

bool HasSigma(const ModelFile& model) {
  for (const OutputSpec& o : model.outputs)
    if (!o.sigma.empty()) return true;
  return false;
}

ModelFile ReadModelFile(const std::string& path, Engine engine) {
  ModelFile m;
  m.path = path;
  // For a bare file name the directory is empty, and data paths then stay relative to the working
  // directory.
  m.directory = fs::path(path).parent_path().string();
  const toml::table root = ParseFile(path);
  CheckKeys(path, root, "the model file",
            {"title", "model", "species", "parameter", "condition", "output", "complex", "settings", "data", "plot"});
  TableReader top{path, root, "the model file"};
  m.title = top.Text("title", false).value_or("");

  // Species come first because the model formula is required only when at least one species
  // exists; without species it defaults to "0".
  m.species = ReadItems<SpeciesSpec>(path, root, "species", "species", "species", kMaxSpecies, ReadSpecies);
  m.model = top.Formula("model", !m.species.empty()).value_or("0");
  // A model formula of blanks, tabs or line breaks only is refused.
  if (m.model.find_first_not_of(" \t\r\n") == std::string::npos)
    Fail(fmt::format("{}: the key 'model' is an empty formula", path));
  // The lambdas carry the engine to the readers whose checks depend on it.
  m.parameters = ReadItems<ParameterSpec>(path, root, "parameter", "parameter", "parameters", kMaxParameters,
                                          [engine](TableReader& r, size_t i) { return ReadParameter(r, i, engine); });
  m.conditions =
      ReadItems<ConditionSpec>(path, root, "condition", "condition", "conditions", kMaxConditions, ReadCondition);
  m.outputs = ReadItems<OutputSpec>(path, root, "output", "output", "outputs", kMaxOutputs,
                                    [engine](TableReader& r, size_t i) { return ReadOutput(r, i, engine); });
  m.complexes = ReadItems<ComplexSpec>(path, root, "complex", "complex", "complexes", kMaxComplexes, ReadComplex);

  // Settings and data read independently of the items; the plot table needs the species read
  // above.
  ReadSettings(path, root, m.settings);
  ReadDataTable(path, root, m);
  ReadPlotTable(path, root, m);
  // Both checks need every item and setting read, so they come last.
  CheckWeights(m);
  CheckFormulaNames(m);
  return m;
}

}  // namespace qcli
