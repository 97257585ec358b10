/*
 * Turns a data CSV file into one Point per data row for a model. ReadData reads the rows, takes
 * the first as the header, maps the model's selection, species, condition, output and sigma
 * columns to header indexes in MapColumns, then builds each point with RowReader and checks the
 * point and observation limits. RowReader reads a row in a fixed order, selection code first and
 * sigmas after observations, because later checks depend on the code and on the observation
 * counts. ReadPlotX then resolves the [plot] x against the mapped DataSet, either as a column or
 * as a compiled formula.
 */
#include "read/data.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <set>

#include "base/cell.h"
#include "base/user_error.h"

namespace qcli {
namespace {

// The header row, each name trimmed; a name given twice is an error.
void ReadHeader(DataSet& d, const CsvRow& row) {
  for (const auto& f : row.fields) d.header.push_back(Trim(f));
  std::set<std::string> seen;
  // Empty header names may repeat; only named columns must be unique.
  for (const auto& h : d.header)
    if (!h.empty() && !seen.insert(h).second)
      Fail(fmt::format("{}:{}: the column '{}' appears twice in the header", d.path, row.line, h));
}

// The species data (D<s>) that the model's formulas read: those need a column.
std::set<int> DataUsed(const ModelFile& model) {
  std::set<int> used;
  auto note = [&](const std::string& formula) {
    for (auto [kind, n] : FormulaNames(formula))
      if (kind == 'D') used.insert(n);
  };
  note(model.model);
  // The comma operator makes both calls run for each species; likewise for parameters.
  for (const auto& s : model.species) note(s.total), note(s.maximum);
  for (const auto& p : model.parameters) note(p.maximum), note(p.equal_to);
  for (const auto& o : model.outputs) note(o.formula);
  return used;
}

// The columns of the selection code, the species data, the conditions and the observations.
void MapColumns(const ModelFile& model, DataSet& d, int header_line, bool observations_required) {
  // Returns the column index, or fails listing every header name.
  auto require = [&](const std::string& name, const std::string& what) {
    int i = ColumnIndex(d.header, name);
    if (i < 0)
      Fail(fmt::format("{}:{}: no column '{}' for {} (columns: {})", d.path, header_line, name, what,
                       fmt::join(d.header, ", ")));
    return i;
  };
  const std::set<int> data_used = DataUsed(model);
  // The selection column is optional; -1 makes every point read as Y.
  d.use_index = ColumnIndex(d.header, model.use_column);
  for (size_t s = 0; s < model.species.size(); ++s) {
    const SpeciesSpec& sp = model.species[s];
    int i = ColumnIndex(d.header, sp.column);
    // A species column is required only when the model names it explicitly or a formula reads its
    // datum; species index 0 is D1, so s + 1 is checked. Otherwise -1 means the datum is not read.
    if (i < 0 && (sp.column_given || data_used.count(static_cast<int>(s + 1))))
      i = require(sp.column, fmt::format("the datum D{} of species '{}'", s + 1, sp.label));
    d.species_index.push_back(i);
  }
  for (size_t n = 0; n < model.conditions.size(); ++n)
    d.condition_index.push_back(
        require(model.conditions[n].column, fmt::format("condition P{} ('{}')", n + 1, model.conditions[n].label)));
  for (const auto& o : model.outputs) {
    std::vector<int> idx;
    for (const auto& c : o.columns) {
      int i = ColumnIndex(d.header, c);
      // Without observations_required, a missing replicate column stays -1 and is skipped when
      // reading.
      if (i < 0 && observations_required) i = require(c, fmt::format("the observations of output '{}'", o.label));
      idx.push_back(i);
    }
    d.output_index.push_back(idx);
    // No sigma named gives -1; a named but missing sigma column is an error only when observations
    // are required.
    int sigma = o.sigma.empty() ? -1 : ColumnIndex(d.header, o.sigma);
    if (sigma < 0 && !o.sigma.empty() && observations_required)
      sigma = require(o.sigma, fmt::format("the standard deviations (sigma) of output '{}'", o.label));
    d.sigma_index.push_back(sigma);
  }
}

// One data row read into a point; every message names the file, the line and the column.
struct RowReader {
  const ModelFile& model;
  const DataSet& d;
  const CsvRow& row;

  // The index is in range because Read checks the field count before any cell is read.
  std::string Cell(int i) const { return Trim(row.fields[static_cast<size_t>(i)]); }
  const std::string& Column(int i) const { return d.header[static_cast<size_t>(i)]; }

  double Number(int i, const std::string& text) const {
    auto v = CellNumber(text);
    if (!v) Fail(fmt::format("{}:{}: column '{}': malformed number '{}'", d.path, row.line, Column(i), text));
    return *v;
  }

  // The selection code: Y for an empty cell or a missing column.
  char Use() const {
    if (d.use_index < 0) return 'Y';
    const std::string code = Cell(d.use_index);
    // Only the first character is upper-cased, so 'b' becomes 'B', which DatumSpecies maps to
    // species 2.
    const char c = code.empty() ? 'Y' : static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])));
    if (code.size() > 1 || (c != 'Y' && c != 'N' && DatumSpecies(c) == 0))
      Fail(fmt::format("{}:{}: column '{}': selection code '{}' out of range (Y, N, 1-9 or A-L)", d.path, row.line,
                       model.use_column, code));
    const int h = DatumSpecies(c);
    // For example, code 'C' marks species 3, which fails for a model with two species.
    if (h > static_cast<int>(model.species.size()))
      Fail(fmt::format("{}:{}: column '{}': selection code '{}' marks a datum of species {}, but the model has {} "
                       "species",
                       d.path, row.line, model.use_column, code, h, model.species.size()));
    return c;
  }

  // The species data; the datum the point searches for may be empty.
  void Data(Point& p) const {
    const int searched = DatumSpecies(p.use);
    for (size_t s = 0; s < model.species.size(); ++s) {
      const int i = d.species_index[s];
      if (i < 0) continue;
      const std::string text = Cell(i);
      if (text.empty()) {
        // Only the datum that this point's selection code searches for may be left empty; it stays
        // 0.
        if (searched == static_cast<int>(s + 1)) continue;
        Fail(fmt::format("{}:{}: column '{}': empty datum of species '{}'", d.path, row.line, Column(i),
                         model.species[s].label));
      }
      p.data[s] = Number(i, text);
    }
  }

  void Conditions(Point& p) const {
    for (size_t n = 0; n < model.conditions.size(); ++n) {
      const int i = d.condition_index[n];
      // Condition indexes are never -1, since MapColumns requires every condition column.
      const std::string text = Cell(i);
      if (text.empty())
        Fail(fmt::format("{}:{}: column '{}': empty value of condition '{}'", d.path, row.line, Column(i),
                         model.conditions[n].label));
      p.conditions[n] = Number(i, text);
    }
  }

  // The observations of each output, in the order of its columns; an empty cell is none.
  void Observations(Point& p) const {
    for (size_t o = 0; o < model.outputs.size(); ++o)
      for (int i : d.output_index[o]) {
        if (i < 0) continue;
        const std::string text = Cell(i);
        if (text.empty()) continue;
        // Non-empty cells fill obs in column order, so count[o] is both the next slot and the
        // total.
        p.obs[o][static_cast<size_t>(p.count[o])] = Number(i, text);
        ++p.count[o];
      }
  }

  // The standard deviation of each output's observations: a positive number wherever the
  // output is observed at a fitted point; elsewhere an empty cell is none.
  void Sigmas(Point& p) const {
    for (size_t o = 0; o < model.outputs.size(); ++o) {
      const int i = d.sigma_index[o];
      if (i < 0) continue;
      const std::string text = Cell(i);
      // A sigma is mandatory only for a Y point with at least one observation of this output.
      const bool needed = p.use == 'Y' && p.count[o] > 0;
      if (text.empty() && !needed) continue;
      // A needed but empty cell becomes 0 and fails the positive check below; NaN fails !(v > 0)
      // and infinity fails isfinite.
      const double v = text.empty() ? 0.0 : Number(i, text);
      if (!(v > 0) || !std::isfinite(v))
        Fail(fmt::format("{}:{}: column '{}': the standard deviation of output '{}' must be a positive number, got "
                         "'{}'",
                         d.path, row.line, Column(i), model.outputs[o].label, text));
      p.sigma[o] = v;
    }
  }

  Point Read() const {
    // The row must have exactly as many fields as the header before any Cell index is used.
    if (row.fields.size() != d.header.size())
      Fail(fmt::format("{}:{}: {} fields, but the header has {}", d.path, row.line, row.fields.size(),
                       d.header.size()));
    Point p;
    p.line = row.line;
    p.use = Use();
    Data(p);
    Conditions(p);
    Observations(p);
    Sigmas(p);
    // This runs after Observations, because a point that searches a datum needs count[0] already
    // filled.
    const int searched = DatumSpecies(p.use);
    if (searched > 0 && (model.outputs.empty() || p.count[0] == 0))
      Fail(fmt::format("{}:{}: a point that searches the datum of species '{}' needs an observation of the first "
                       "output",
                       d.path, row.line, model.species[static_cast<size_t>(searched - 1)].label));
    return p;
  }
};

// [plot] x naming column i of the data file.
PlotX PlotColumn(const ModelFile& model, const DataSet& data, int i) {
  PlotX x;
  // Species columns are matched before condition columns, so a column mapped to both reads as a
  // species.
  for (size_t s = 0; s < data.species_index.size(); ++s)
    if (data.species_index[s] == i) return x.kind = PlotX::Kind::kSpecies, x.index = s, x;
  for (size_t n = 0; n < data.condition_index.size(); ++n)
    if (data.condition_index[n] == i) return x.kind = PlotX::Kind::kCondition, x.index = n, x;
  x.kind = PlotX::Kind::kColumn;
  // Values are taken in row order, which matches the order of points, so column[k] belongs to
  // points[k].
  for (const CsvRow& row : data.rows) {
    const std::string& cell = row.fields[static_cast<size_t>(i)];
    auto v = CellNumber(cell);
    if (!v)
      Fail(fmt::format("{}:{}: column '{}' (the plot's x) holds '{}', not a number", data.path, row.line,
                       model.plot_x, cell));
    x.column.push_back(*v);
  }
  return x;
}

// [plot] x that names no column: a formula of the species data and conditions, each of which
// the data file gives.
PlotX PlotFormula(const ModelFile& model, const DataSet& data) {
  const std::string& text = model.plot_x;
  const std::string shown = Excerpt(text);
  FormulaCompilation c = CompilePointFormula(text, "DP");
  if (!c.error.empty()) {
    // Text with no operator or parenthesis was most likely meant as a column name, so the message
    // says the column is missing rather than showing the parse error.
    if (text.find_first_of("+-*/^()") == std::string::npos)
      Fail(fmt::format("{}: [plot] x = '{}': no such column in {} (columns: {})", model.path, shown, data.path,
                       fmt::join(data.header, ", ")));
    Fail(fmt::format("{}: [plot] x = '{}' is not a column of {} and not a formula of D1..D12 and P1..P6: {}",
                     model.path, shown, data.path, c.error));
  }
  for (auto [kind, n] : c.formula.names) {
    // Names are 1-based: D3 gives k = 2.
    const size_t k = static_cast<size_t>(n - 1);
    if (kind == 'D' && k >= model.species.size())
      Fail(fmt::format("{}: [plot] x = '{}' names D{}, but the model file declares {} species", model.path, shown, n,
                       model.species.size()));
    if (kind == 'P' && k >= model.conditions.size())
      Fail(fmt::format("{}: [plot] x = '{}' names P{}, but the model file declares {} conditions", model.path, shown,
                       n, model.conditions.size()));
    // species_index has one entry per species, and the check above already ensures k is within
    // range.
    if (kind == 'D' && data.species_index[k] < 0)
      Fail(fmt::format("{}: [plot] x = '{}' names D{}, but {} has no column '{}' for the datum of species '{}'",
                       model.path, shown, n, data.path, model.species[k].column, model.species[k].label));
  }
  PlotX x;
  x.kind = PlotX::Kind::kFormula;
  x.formula = std::move(c.formula);
  return x;
}

}  // namespace

int DatumSpecies(char use) {
  // '3' gives 3 and 'C' also gives 3; Y, N and every other character give 0.
  if (use >= '1' && use <= '9') return use - '0';
  if (use >= 'A' && use <= 'L') return use - 'A' + 1;
  return 0;
}

// Exact, case-sensitive match; the first matching column wins.
int ColumnIndex(const std::vector<std::string>& header, const std::string& name) {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return static_cast<int>(i);
  return -1;
}

std::string DataPath(const ModelFile& model, const std::string& option) {
  // A command-line option takes precedence over the model file's [data] file.
  if (!option.empty()) return option;
  if (model.data_file.empty())
    Fail(fmt::format("{}: no data file: give --data FILE.csv or name it in [data] file", model.path));
  return model.data_file;
}

DataSet ReadData(const ModelFile& model, const std::string& path, bool observations_required) {
  DataSet d;
  d.path = path;
  std::vector<CsvRow> rows = ReadCsvFile(path);
  if (rows.empty()) Fail(fmt::format("{}: the data file is empty (it needs a header row)", path));
  ReadHeader(d, rows[0]);
  // The header row is kept out of rows, so rows and points line up one to one.
  d.rows.assign(rows.begin() + 1, rows.end());
  MapColumns(model, d, rows[0].line, observations_required);
  // The row limit is checked before any row is read into a point.
  if (d.rows.size() > kMaxPoints)
    Fail(fmt::format("{}: {} data rows; the module takes at most {} points", path, d.rows.size(), kMaxPoints));

  // The total is summed over every output of every point before it is checked against the limit.
  long observations = 0;
  for (const CsvRow& row : d.rows) {
    d.points.push_back(RowReader{model, d, row}.Read());
    for (size_t o = 0; o < model.outputs.size(); ++o) observations += d.points.back().count[o];
  }
  if (observations > kMaxObservations)
    Fail(fmt::format("{}: {} observations in all; the module counts at most {}", path, observations, kMaxObservations));
  return d;
}

PlotX ReadPlotX(const ModelFile& model, const DataSet& data) {
  PlotX x;
  // An empty x leaves kind at kChosen.
  if (model.plot_x.empty()) return x;
  const int i = ColumnIndex(data.header, model.plot_x);
  // An exact column name takes precedence over reading the text as a formula.
  if (i >= 0) return PlotColumn(model, data, i);
  return PlotFormula(model, data);
}

}  // namespace qcli
