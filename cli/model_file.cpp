/*
 * Reads a TOML model file into a ModelFile and checks it, reporting each problem through Fail with
 * the file and, where a node is at hand, its line. The top-level keys are checked first. The
 * [[species]], [[parameter]], [[condition]] and [[output]] tables are then read in that order,
 * each through a TableReader that converts single keys and gives labels and columns defaults from
 * the table's 1-based position. The optional [settings], [data] and [plot] tables follow. Only
 * after all four lists are complete are the formulas scanned by FormulaNames, so that every A, D,
 * F or P number can be checked against the declared counts.
 */
#include "model_file.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <toml++/toml.h>

#include "common.h"

namespace qhost {
namespace {

namespace fs = std::filesystem;

// Position of a node in the model file, for messages: "model.toml:12".
std::string Where(const std::string& file, const toml::node& node) {
  const auto& source = node.source();
  if (source.begin.line == 0) return file;
  return fmt::format("{}:{}", file, source.begin.line);
}

// Fails on the first key of `table` that is not in `allowed`. The known keys are listed in the
// std::set's sorted order, so the message is the same on every run.
void CheckKeys(const std::string& file, const toml::table& table, const std::string& context,
               const std::set<std::string>& allowed) {
  for (auto&& [key, node] : table) {
    if (!allowed.count(std::string(key.str()))) {
      std::string names;
      for (const auto& a : allowed) names += (names.empty() ? "" : ", ") + a;
      Fail(fmt::format("{}: unknown key '{}' in {} (known keys: {})", Where(file, node), key.str(),
                       context, names));
    }
  }
}

// Readers of one key of a table; `context` names the table in messages.
struct TableReader {
  // `file` and `table` are references, so a reader must not outlive the path string or the parsed
  // root. `context` is a copy so that the loops can rename it once a table's label is known.
  const std::string& file;
  const toml::table& table;
  std::string context;

  const toml::node* Get(const char* key) const { return table.get(key); }

  // A missing key has no node, so the message points at the table that lacks it.
  std::string Place(const toml::node* node) const {
    return node ? Where(file, *node) : Where(file, table);
  }

  // A missing key that is not required gives nullopt. A key that is present but not a string fails
  // even when it is optional.
  std::optional<std::string> Text(const char* key, bool required) const {
    const toml::node* node = Get(key);
    if (!node) {
      if (required) Fail(fmt::format("{}: {} lacks the key '{}'", Place(nullptr), context, key));
      return std::nullopt;
    }
    if (auto s = node->value<std::string>()) return *s;
    Fail(fmt::format("{}: {}: key '{}' must be a text", Place(node), context, key));
  }

  // A formula: a text, or a number written as the formula of that constant.
  std::optional<std::string> Formula(const char* key, bool required) const {
    // A number written where a formula is expected becomes that number's text as fmt's "{}" prints
    // a double, so a value such as 0.5 is passed on as the formula "0.5".
    const toml::node* node = Get(key);
    if (node && (node->is_integer() || node->is_floating_point())) {
      double v = Number(key, false).value();
      return fmt::format("{}", v);
    }
    auto text = Text(key, required);
    // The blank test applies only to required formulas. An optional blank formula is returned
    // unchanged, and the callers below treat a blank equal_to as absent.
    if (text && required && text->find_first_not_of(" \t") == std::string::npos)
      Fail(fmt::format("{}: {}: key '{}' is an empty formula", Place(node), context, key));
    return text;
  }

  // Unlike Text, this accepts integers and floats but refuses strings and booleans.
  std::optional<double> Number(const char* key, bool required) const {
    const toml::node* node = Get(key);
    if (!node) {
      if (required) Fail(fmt::format("{}: {} lacks the key '{}'", Place(nullptr), context, key));
      return std::nullopt;
    }
    double v;
    // value_exact<double> refuses integer nodes, so integers are tried first and converted. For
    // example, value = 2 reads as 2.0.
    if (auto i = node->value_exact<int64_t>())
      v = static_cast<double>(*i);
    else if (auto d = node->value_exact<double>())
      v = *d;
    else
      Fail(fmt::format("{}: {}: key '{}' must be a number", Place(node), context, key));
    // TOML allows inf and nan literals, and both are refused here.
    if (!std::isfinite(v))
      Fail(fmt::format("{}: {}: key '{}' must be a finite number", Place(node), context, key));
    return v;
  }

  // There is no required flag, so a missing key always gives nullopt. A float such as 2.0 fails,
  // because value_exact does not convert it to an integer.
  std::optional<int64_t> Integer(const char* key) const {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    if (auto i = node->value_exact<int64_t>()) return *i;
    Fail(fmt::format("{}: {}: key '{}' must be a whole number", Place(node), context, key));
  }

  std::optional<bool> Boolean(const char* key) const {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    if (auto b = node->value_exact<bool>()) return *b;
    Fail(fmt::format("{}: {}: key '{}' must be true or false", Place(node), context, key));
  }

  // A single string counts as a one-element list, so columns = "Y" reads the same as ["Y"]. An
  // empty array gives an empty vector, which the caller refuses.
  std::optional<std::vector<std::string>> TextList(const char* key) const {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    if (auto s = node->value<std::string>()) return std::vector<std::string>{*s};
    const toml::array* array = node->as_array();
    if (!array)
      Fail(fmt::format("{}: {}: key '{}' must be a list of column names", Place(node), context, key));
    std::vector<std::string> out;
    for (const auto& item : *array) {
      auto s = item.value<std::string>();
      if (!s) Fail(fmt::format("{}: {}: key '{}' must be a list of column names", Place(node), context, key));
      out.push_back(*s);
    }
    return out;
  }
};

// The tables of an array of tables ([[species]], ...); a key holding anything else is an error.
std::vector<const toml::table*> TableArray(const std::string& file, const toml::table& root,
                                           const char* key) {
  // An absent key gives no tables, so a model without [[species]] or another array passes here. A
  // single [species] table or a plain value fails, since it is not an array.
  std::vector<const toml::table*> out;
  const toml::node* node = root.get(key);
  if (!node) return out;
  const toml::array* array = node->as_array();
  if (!array) Fail(fmt::format("{}: '{}' must be written as [[{}]] tables", Where(file, *node), key, key));
  for (const auto& item : *array) {
    const toml::table* t = item.as_table();
    if (!t) Fail(fmt::format("{}: '{}' must be written as [[{}]] tables", Where(file, item), key, key));
    out.push_back(t);
  }
  return out;
}

// Returns nullptr when the table is absent, which lets callers read it inside an if-initialiser.
const toml::table* SubTable(const std::string& file, const toml::table& root, const char* key) {
  const toml::node* node = root.get(key);
  if (!node) return nullptr;
  const toml::table* t = node->as_table();
  if (!t) Fail(fmt::format("{}: '{}' must be a table [{}]", Where(file, *node), key, key));
  return t;
}

// An absent or empty label becomes `kind` plus the 1-based index: the third unlabelled parameter
// is "A3". Such defaults can clash with written labels: if the first parameter is labelled "A2"
// and the second has no label, CheckUnique fails.
std::string Label(const TableReader& reader, const char* kind, size_t index) {
  auto label = reader.Text("label", false);
  if (!label || label->empty()) return fmt::format("{}{}", kind, index);
  return *label;
}

// Only the first repeated label is reported. The message carries the file but no line, because the
// two labels come from different tables.
void CheckUnique(const std::string& file, const std::vector<std::string>& labels, const char* kind) {
  std::set<std::string> seen;
  for (const auto& l : labels)
    if (!seen.insert(l).second) Fail(fmt::format("{}: two {} are labelled '{}'", file, kind, l));
}

}  // namespace

// Returns, in order and with repeats kept, each A, D, F or P that starts a name and is followed by
// one or two digits. For "A1*F2+PA3", P has no digit and the A after it follows a letter, so the
// result is (A,1), (F,2).
std::vector<std::pair<char, int>> FormulaNames(const std::string& formula) {
  std::vector<std::pair<char, int>> names;
  for (size_t i = 0; i < formula.size(); ++i) {
    char c = formula[i];
    if (c != 'A' && c != 'D' && c != 'F' && c != 'P') continue;
    // Part of a longer word or of a number's exponent: not a name.
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(formula[i - 1])) || formula[i - 1] == '.'))
      continue;
    // The bound j < i + 3 reads at most two digits, so "A123" yields (A,12).
    size_t j = i + 1;
    while (j < formula.size() && std::isdigit(static_cast<unsigned char>(formula[j])) && j < i + 3) ++j;
    // A letter with no digit after it, as in "A+1", is not a name.
    if (j == i + 1) continue;
    names.emplace_back(c, std::stoi(formula.substr(i + 1, j - i - 1)));
  }
  return names;
}

// m.directory is kept so that a relative [data] file can later be resolved against the model
// file's folder.
ModelFile ReadModelFile(const std::string& path) {
  ModelFile m;
  m.path = path;
  m.directory = fs::path(path).parent_path().string();
  // The error_code overloads do not throw. A filesystem error makes exists return false, and it is
  // then reported as a missing file.
  std::error_code ec;
  if (!fs::exists(path, ec)) Fail(fmt::format("{}: no such model file", path));
  if (fs::is_directory(path, ec)) Fail(fmt::format("{}: is a directory, not a model file", path));

  toml::table root;
  try {
    // A parse error is turned into a message giving the line and column of the bad text.
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    Fail(fmt::format("{}:{}:{}: bad TOML: {}", path, b.line, b.column, e.description()));
  }

  // A misspelt table name such as [[specie]] fails here, before any table is read.
  CheckKeys(path, root, "the model file",
            {"title", "model", "species", "parameter", "condition", "output", "settings", "data", "plot"});
  TableReader top{path, root, "the model file"};
  m.title = top.Text("title", false).value_or("");

  // Species.
  std::vector<std::string> labels;
  // Counts tables from 1. It is reset before each array and feeds both the default label and the
  // context.
  size_t index = 0;
  for (const toml::table* t : TableArray(path, root, "species")) {
    ++index;
    TableReader r{path, *t, fmt::format("species {}", index)};
    CheckKeys(path, *t, r.context, {"label", "total", "maximum", "column"});
    SpeciesSpec s;
    s.label = Label(r, "S", index);
    // The context is renamed once the label is known, so later messages name the table by both
    // index and label.
    r.context = fmt::format("species {} ('{}')", index, s.label);
    s.total = *r.Formula("total", true);
    s.maximum = r.Formula("maximum", false).value_or("");
    auto column = r.Text("column", false);
    // column_given records whether a column was written; without one, the species reads the column
    // named after its label.
    s.column_given = column.has_value();
    s.column = column.value_or(s.label);
    m.species.push_back(s);
    labels.push_back(s.label);
  }
  CheckUnique(path, labels, "species");
  if (m.species.size() > kMaxSpecies)
    Fail(fmt::format("{}: {} species declared; the module takes at most {}", path, m.species.size(), kMaxSpecies));

  // 'model' is required only when species exist. With none it defaults to "0", and the blank test
  // below still catches a model that is written but empty.
  auto model = top.Formula("model", !m.species.empty());
  m.model = model.value_or("0");
  if (m.model.find_first_not_of(" \t\r\n") == std::string::npos)
    Fail(fmt::format("{}: the key 'model' is an empty formula", path));

  // Parameters.
  labels.clear();
  index = 0;
  for (const toml::table* t : TableArray(path, root, "parameter")) {
    ++index;
    TableReader r{path, *t, fmt::format("parameter {}", index)};
    CheckKeys(path, *t, r.context, {"label", "value", "adjustable", "maximum", "equal_to"});
    ParameterSpec p;
    p.label = Label(r, "A", index);
    r.context = fmt::format("parameter {} ('{}')", index, p.label);
    p.value = *r.Number("value", true);
    p.maximum = r.Formula("maximum", false).value_or("");
    p.equal_to = r.Formula("equal_to", false).value_or("");
    auto adjustable = r.Boolean("adjustable");
    // A parameter is tied when equal_to has any character other than a space or tab.
    bool tied = p.equal_to.find_first_not_of(" \t") != std::string::npos;
    if (tied && adjustable.value_or(false))
      Fail(fmt::format("{}: {}: a parameter tied by 'equal_to' takes its value from the formula and "
                       "cannot be adjustable",
                       r.Place(t->get("adjustable")), r.context));
    // adjustable defaults to true unless the parameter is tied. A fixed parameter needs adjustable
    // = false written out.
    p.adjustable = adjustable.value_or(!tied);
    // Only adjustable parameters need a positive value. Fixed and tied ones may start at zero or
    // below.
    if (p.adjustable && !(p.value > 0))
      Fail(fmt::format("{}: {}: an adjustable parameter needs a positive starting value (the module "
                       "moves a value by at most half of itself per iteration), got {}",
                       r.Place(t->get("value")), r.context, p.value));
    m.parameters.push_back(p);
    labels.push_back(p.label);
  }
  CheckUnique(path, labels, "parameters");
  if (m.parameters.size() > kMaxParameters)
    Fail(fmt::format("{}: {} parameters declared; the module takes at most {}", path, m.parameters.size(),
                     kMaxParameters));

  // Conditions.
  labels.clear();
  index = 0;
  for (const toml::table* t : TableArray(path, root, "condition")) {
    ++index;
    TableReader r{path, *t, fmt::format("condition {}", index)};
    CheckKeys(path, *t, r.context, {"label", "column"});
    ConditionSpec c;
    c.label = Label(r, "P", index);
    // Conditions keep their numbered context and record no column_given flag; the column defaults
    // to the label.
    c.column = r.Text("column", false).value_or(c.label);
    m.conditions.push_back(c);
    labels.push_back(c.label);
  }
  CheckUnique(path, labels, "conditions");
  if (m.conditions.size() > kMaxConditions)
    Fail(fmt::format("{}: {} conditions declared; the module takes at most {}", path, m.conditions.size(),
                     kMaxConditions));

  // Outputs.
  labels.clear();
  index = 0;
  for (const toml::table* t : TableArray(path, root, "output")) {
    ++index;
    TableReader r{path, *t, fmt::format("output {}", index)};
    CheckKeys(path, *t, r.context, {"label", "formula", "replicates", "columns"});
    OutputSpec o;
    o.label = Label(r, "Y", index);
    r.context = fmt::format("output {} ('{}')", index, o.label);
    o.formula = *r.Formula("formula", true);
    auto replicates = r.Integer("replicates");
    auto columns = r.TextList("columns");
    // The range of replicates is checked before the columns are looked at, so a bad count is
    // reported even when the columns agree with it.
    if (replicates && (*replicates < 1 || *replicates > kMaxReplicates))
      Fail(fmt::format("{}: {}: 'replicates' is {}; the module takes 1 to {} observations per point",
                       r.Place(t->get("replicates")), r.context, *replicates, kMaxReplicates));
    if (columns) {
      o.columns = *columns;
      if (o.columns.empty() || o.columns.size() > kMaxReplicates)
        Fail(fmt::format("{}: {}: 'columns' names {} columns; give 1 to {}", r.Place(t->get("columns")),
                         r.context, o.columns.size(), kMaxReplicates));
      // replicates defaults to the number of columns given, and an explicit count that differs
      // fails.
      o.replicates = static_cast<int>(replicates.value_or(static_cast<int64_t>(o.columns.size())));
      if (static_cast<size_t>(o.replicates) != o.columns.size())
        Fail(fmt::format("{}: {}: 'replicates' is {} but 'columns' names {} columns",
                         r.Place(t->get("replicates")), r.context, o.replicates, o.columns.size()));
    } else {
      // Without columns, the column names come from the label: output "Y1" with replicates = 3
      // reads Y1_1, Y1_2 and Y1_3, and with one replicate it reads Y1.
      o.replicates = static_cast<int>(replicates.value_or(1));
      if (o.replicates == 1)
        o.columns = {o.label};
      else
        for (int k = 1; k <= o.replicates; ++k) o.columns.push_back(fmt::format("{}_{}", o.label, k));
    }
    m.outputs.push_back(o);
    labels.push_back(o.label);
  }
  CheckUnique(path, labels, "outputs");
  if (m.outputs.size() > kMaxOutputs)
    Fail(fmt::format("{}: {} outputs declared; the module takes at most {}", path, m.outputs.size(), kMaxOutputs));

  // Settings.
  if (const toml::table* t = SubTable(path, root, "settings")) {
    TableReader r{path, *t, "[settings]"};
    CheckKeys(path, *t, r.context, {"weight_exponent", "solve_tolerance", "damping", "relative_tolerance"});
    Settings& s = m.settings;
    // Each setting keeps the default already in m.settings when its key is absent.
    s.weight_exponent = r.Number("weight_exponent", false).value_or(s.weight_exponent);
    s.solve_tolerance = r.Number("solve_tolerance", false).value_or(s.solve_tolerance);
    s.damping = r.Number("damping", false).value_or(s.damping);
    s.relative_tolerance = r.Number("relative_tolerance", false).value_or(s.relative_tolerance);
    // The !(x > 0) form of these tests also refuses NaN.
    if (!(s.solve_tolerance > 0))
      Fail(fmt::format("{}: [settings]: 'solve_tolerance' must be positive", r.Place(t->get("solve_tolerance"))));
    if (!(s.damping >= 0))
      Fail(fmt::format("{}: [settings]: 'damping' must not be negative", r.Place(t->get("damping"))));
    if (!(s.relative_tolerance > 0))
      Fail(fmt::format("{}: [settings]: 'relative_tolerance' must be positive",
                       r.Place(t->get("relative_tolerance"))));
  }

  // Data file and selection column.
  if (const toml::table* t = SubTable(path, root, "data")) {
    TableReader r{path, *t, "[data]"};
    CheckKeys(path, *t, r.context, {"file", "use"});
    if (auto file = r.Text("file", false)) {
      fs::path p(*file);
      // A relative data path is taken from the model file's folder, not the working directory. For
      // example, "../data/x.csv" beside "runs/a.toml" becomes "data/x.csv" after lexically_normal.
      m.data_file = p.is_absolute() ? p.string() : (fs::path(m.directory) / p).lexically_normal().string();
    }
    // use_column keeps its default when 'use' is absent.
    m.use_column = r.Text("use", false).value_or(m.use_column);
  }
  if (const toml::table* t = SubTable(path, root, "plot")) {
    TableReader r{path, *t, "[plot]"};
    CheckKeys(path, *t, r.context, {"x"});
    m.plot_x = r.Text("x", false).value_or("");
  }

  // The names each formula uses must exist in the model.
  auto check_names = [&](const std::string& formula, const std::string& what) {
    // The scan stops at the first ')' that has no opening partner. For example, ")A1(" reaches
    // depth -1 and fails, and "(A1" ends at depth 1 and fails.
    int depth = 0;
    for (char c : formula) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (depth < 0) break;
    }
    if (depth != 0)
      Fail(fmt::format("{}: {} «{}» has unbalanced parentheses", path, what, formula));
    for (auto [kind, n] : FormulaNames(formula)) {
      int count = 0;
      const char* noun = "";
      // D and F names both count against the species, and P names count against the conditions.
      switch (kind) {
        case 'A': count = static_cast<int>(m.parameters.size()); noun = "parameters"; break;
        case 'D':
        case 'F': count = static_cast<int>(m.species.size()); noun = "species"; break;
        default: count = static_cast<int>(m.conditions.size()); noun = "conditions"; break;
      }
      // Numbers start at 1, so "A0" fails, as does "F3" in a model with two species.
      if (n < 1 || n > count)
        Fail(fmt::format("{}: {} «{}» names {}{}, but the model file declares {} {}", path, what, formula, kind,
                         n, count, noun));
    }
  };
  check_names(m.model, "the model text");
  for (const auto& s : m.species) {
    check_names(s.total, fmt::format("the total of species '{}'", s.label));
    check_names(s.maximum, fmt::format("the maximum of species '{}'", s.label));
  }
  for (const auto& p : m.parameters) {
    // The module evaluates a parameter's maximum once, before it loads any parameter value or
    // point: a name in it would read a stale or zero cell.
    if (auto names = FormulaNames(p.maximum); !names.empty())
      Fail(fmt::format("{}: the maximum of parameter '{}' «{}» names {}{}: a parameter's maximum must be a constant "
                       "(the module computes it once, before any value is loaded)",
                       path, p.label, p.maximum, names[0].first, names[0].second));
    // equal_to may name other parameters, and each name must fall within the parameter count.
    check_names(p.equal_to, fmt::format("the equal_to of parameter '{}'", p.label));
  }
  // Outputs are checked last. Every formula is checked in the same way, against counts that are
  // now final.
  for (const auto& o : m.outputs) check_names(o.formula, fmt::format("the formula of output '{}'", o.label));
  return m;
}

}  // namespace qhost
