/*
 * Reads the CSV data file against a model into a DataSet. It trims and checks the header, finds
 * the column of every species datum, condition and output replicate, and turns each row into a
 * Point with its selection code, data, conditions and observations. A column is found by its exact
 * name after trimming. A species column is required only when its name was given or a formula
 * reads that species' datum; an output column is required only when observations are required.
 * Every failure goes through Fail with the path and line, and the row count and total observations
 * are held to the module limits in common.h.
 */
#include "data.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

#include "common.h"

namespace qhost {
namespace {

// Strips only spaces and tabs from both ends, so " \tK1 " gives "K1" and an all-blank cell gives
// "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Skips one leading '+', which from_chars does not accept by itself. The whole text must be
// consumed and the result finite, so "1.5x", "inf" and an out-of-range "1e400" all fail.
bool ParseNumber(const std::string& text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last && std::isfinite(value);
}

}  // namespace

int DatumSpecies(char use) {
  if (use >= '1' && use <= '9') return use - '0';
  if (use >= 'A' && use <= 'L') return use - 'A' + 1;
  return 0;
}

// Returns the first exact match. ReadData rejects duplicate non-empty names, so for those names
// the match is the only one.
int ColumnIndex(const std::vector<std::string>& header, const std::string& name) {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return static_cast<int>(i);
  return -1;
}

DataSet ReadData(const ModelFile& model, const std::string& path, bool observations_required) {
  DataSet d;
  d.path = path;
  std::vector<CsvRow> rows = ReadCsvFile(path);
  if (rows.empty()) Fail(fmt::format("{}: the data file is empty (it needs a header row)", path));
  for (const auto& f : rows[0].fields) d.header.push_back(Trim(f));
  {
    // Blank header names may repeat; any non-empty name that appears twice fails.
    std::set<std::string> seen;
    for (const auto& h : d.header)
      if (!h.empty() && !seen.insert(h).second)
        Fail(fmt::format("{}:{}: the column '{}' appears twice in the header", path, rows[0].line, h));
  }
  d.rows.assign(rows.begin() + 1, rows.end());
  const int header_line = rows[0].line;
  auto require = [&](const std::string& name, const std::string& what) {
    int i = ColumnIndex(d.header, name);
    if (i < 0)
      Fail(fmt::format("{}:{}: no column '{}' for {} (columns: {})", path, header_line, name, what,
                       fmt::join(d.header, ", ")));
    return i;
  };

  // Which species data the formulas read: those need a column.
  std::set<int> data_used;
  // Collects n for each D<n> name that FormulaNames finds in a formula; only these data force
  // their species column to exist.
  auto note = [&](const std::string& formula) {
    for (auto [kind, n] : FormulaNames(formula))
      if (kind == 'D') data_used.insert(n);
  };
  note(model.model);
  for (const auto& s : model.species) note(s.total), note(s.maximum);
  for (const auto& p : model.parameters) note(p.maximum), note(p.equal_to);
  for (const auto& o : model.outputs) note(o.formula);

  // A missing selection column leaves use_index at -1, and every point then keeps the use it was
  // constructed with.
  d.use_index = ColumnIndex(d.header, model.use_column);
  for (size_t s = 0; s < model.species.size(); ++s) {
    const SpeciesSpec& sp = model.species[s];
    int i = ColumnIndex(d.header, sp.column);
    // A species column absent from the header stays -1 and its datum is not read, unless the
    // column was named explicitly or a formula reads D<s+1>.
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
      // With observations not required, a missing replicate column stays -1 and is skipped for
      // every row.
      if (i < 0 && observations_required) i = require(c, fmt::format("the observations of output '{}'", o.label));
      idx.push_back(i);
    }
    d.output_index.push_back(idx);
  }

  if (d.rows.size() > static_cast<size_t>(kMaxPoints))
    Fail(fmt::format("{}: {} data rows; the module takes at most {} points", path, d.rows.size(), kMaxPoints));

  long observations = 0;
  for (const CsvRow& row : d.rows) {
    if (row.fields.size() != d.header.size())
      Fail(fmt::format("{}:{}: {} fields, but the header has {}", path, row.line, row.fields.size(),
                       d.header.size()));
    Point p;
    p.line = row.line;
    auto cell = [&](int i) { return Trim(row.fields[static_cast<size_t>(i)]); };
    auto number = [&](int i, const std::string& cell_text) {
      double v;
      if (!ParseNumber(cell_text, v))
        Fail(fmt::format("{}:{}: column '{}': malformed number '{}'", path, row.line, d.header[static_cast<size_t>(i)],
                         cell_text));
      return v;
    };
    if (d.use_index >= 0) {
      const std::string code = cell(d.use_index);
      // A blank code reads as 'Y'; otherwise the first character is upper-cased, so "c" becomes
      // 'C'.
      char c = code.empty() ? 'Y' : static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])));
      bool ok = code.size() <= 1 && (c == 'Y' || c == 'N' || DatumSpecies(c) > 0);
      if (!ok)
        Fail(fmt::format("{}:{}: column '{}': selection code '{}' out of range (Y, N, 1-9 or A-L)", path, row.line,
                         model.use_column, code));
      int h = DatumSpecies(c);
      // For example, code 'E' marks species 5, which fails for a model with 3 species.
      if (h > static_cast<int>(model.species.size()))
        Fail(fmt::format("{}:{}: column '{}': selection code '{}' marks a datum of species {}, but the model has {} "
                         "species",
                         path, row.line, model.use_column, code, h, model.species.size()));
      p.use = c;
    }
    const int searched = DatumSpecies(p.use);
    for (size_t s = 0; s < model.species.size(); ++s) {
      int i = d.species_index[s];
      if (i < 0) continue;
      std::string text = cell(i);
      if (text.empty()) {
        // Only the datum of the species this point searches may be blank; its p.data entry is left
        // unset here.
        if (searched == static_cast<int>(s + 1)) continue;  // the datum the module searches for
        Fail(fmt::format("{}:{}: column '{}': empty datum of species '{}'", path, row.line, d.header[static_cast<size_t>(i)],
                         model.species[s].label));
      }
      p.data[s] = number(i, text);
    }
    for (size_t n = 0; n < model.conditions.size(); ++n) {
      int i = d.condition_index[n];
      std::string text = cell(i);
      if (text.empty())
        Fail(fmt::format("{}:{}: column '{}': empty value of condition '{}'", path, row.line,
                         d.header[static_cast<size_t>(i)], model.conditions[n].label));
      p.conditions[n] = number(i, text);
    }
    for (size_t o = 0; o < model.outputs.size(); ++o) {
      for (int i : d.output_index[o]) {
        if (i < 0) continue;
        std::string text = cell(i);
        // A blank cell adds no observation, and filled replicates are packed in order. Replicates
        // "1.2", "", "1.4" give count 2 with obs 1.2 and 1.4.
        if (text.empty()) continue;  // no observation
        p.obs[o][static_cast<size_t>(p.count[o])] = number(i, text);
        ++p.count[o];
        ++observations;
      }
    }
    // The datum search needs at least one observation of output 1 to match.
    if (searched > 0 && (model.outputs.empty() || p.count[0] == 0))
      Fail(fmt::format("{}:{}: a point that searches the datum of species '{}' needs an observation of the first "
                       "output",
                       path, row.line, model.species[static_cast<size_t>(searched - 1)].label));
    d.points.push_back(p);
  }
  // The total is summed over all rows and outputs, so the check runs only after every row has
  // parsed.
  if (observations > kMaxObservations)
    Fail(fmt::format("{}: {} observations in all; the module counts at most {}", path, observations, kMaxObservations));
  return d;
}

}  // namespace qhost
