/*
 * Reads typed values from the model file's TOML tables and reports each fault through Fail, with a
 * message that starts with the file and line from Where. TableReader pairs one table with the file
 * name and a context phrase; its readers look a key up, give nothing for an absent optional key,
 * and refuse a missing required key or a value of the wrong type. TableArray and SubTable fetch
 * the [[kind]] arrays and [kind] tables that readers are then built on, and Label and CheckUnique
 * name those tables and refuse repeated labels.
 */
#include "read/toml_table.h"

#include <fmt/format.h>

#include <cmath>

#include "base/user_error.h"

namespace qcli {

std::string Where(const std::string& file, const toml::node& node) {
  const auto& source = node.source();
  // A begin line of 0 means toml++ holds no source position for the node, so the message names the
  // file alone.
  if (source.begin.line == 0) return file;
  return fmt::format("{}:{}", file, source.begin.line);
}

// Only the first unknown key is reported, in the table's iteration order; the known keys come from
// a std::set, so they are listed sorted, e.g. "known keys: column, label".
void CheckKeys(const std::string& file, const toml::table& table, const std::string& context,
               const std::set<std::string>& allowed) {
  for (auto&& [key, node] : table) {
    if (allowed.count(std::string(key.str()))) continue;
    std::string names;
    for (const auto& a : allowed) names += (names.empty() ? "" : ", ") + a;
    Fail(fmt::format("{}: unknown key '{}' in {} (known keys: {})", Where(file, node), key.str(), context, names));
  }
}

// Used for every message of the readers, so a missing required key points at the line where its
// table starts.
std::string TableReader::Place(const char* key) const {
  const toml::node* node = table.get(key);
  return node ? Where(file, *node) : Where(file, table);
}

// Only a TOML string passes; a number under the key is refused here, unlike in Formula.
std::optional<std::string> TableReader::Text(const char* key, bool required) const {
  const toml::node* node = table.get(key);
  if (!node) {
    if (required) Fail(fmt::format("{}: {} lacks the key '{}'", Place(key), context, key));
    return std::nullopt;
  }
  if (auto s = node->value<std::string>()) return *s;
  Fail(fmt::format("{}: {}: key '{}' must be a text", Place(key), context, key));
}

std::optional<std::string> TableReader::Formula(const char* key, bool required) const {
  const toml::node* node = table.get(key);
  // A number is routed through Number, so it is checked to be finite, and then written in fmt's
  // shortest form: 2 gives "2", 0.5 gives "0.5", 1e-3 gives "0.001".
  if (node && (node->is_integer() || node->is_floating_point())) return fmt::format("{}", Number(key, false).value());
  auto text = Text(key, required);
  // find_first_not_of finding nothing covers both "" and a text of blanks and tabs; an optional
  // formula that is blank is returned unchanged.
  if (text && required && text->find_first_not_of(" \t") == std::string::npos)
    Fail(fmt::format("{}: {}: key '{}' is an empty formula", Place(key), context, key));
  return text;
}

std::optional<double> TableReader::Number(const char* key, bool required) const {
  const toml::node* node = table.get(key);
  if (!node) {
    if (required) Fail(fmt::format("{}: {} lacks the key '{}'", Place(key), context, key));
    return std::nullopt;
  }
  // value_exact<double> matches only floating-point values, so integers are taken first and
  // converted.
  double v;
  if (auto i = node->value_exact<int64_t>())
    v = static_cast<double>(*i);
  else if (auto d = node->value_exact<double>())
    v = *d;
  else
    Fail(fmt::format("{}: {}: key '{}' must be a number", Place(key), context, key));
  // TOML allows inf and nan literals, which parse as floats; they are refused here.
  if (!std::isfinite(v)) Fail(fmt::format("{}: {}: key '{}' must be a finite number", Place(key), context, key));
  return v;
}

// A float such as 3.0 is refused, since value_exact<int64_t> matches only an integer value; an
// absent key is never an error.
std::optional<int64_t> TableReader::Integer(const char* key) const {
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  if (auto i = node->value_exact<int64_t>()) return *i;
  Fail(fmt::format("{}: {}: key '{}' must be a whole number", Place(key), context, key));
}

std::optional<bool> TableReader::Boolean(const char* key) const {
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  if (auto b = node->value_exact<bool>()) return *b;
  Fail(fmt::format("{}: {}: key '{}' must be true or false", Place(key), context, key));
}

// column = "y" gives {"y"}; an empty array gives an empty list; a single item that is not a string
// refuses the whole key.
std::optional<std::vector<std::string>> TableReader::TextList(const char* key) const {
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  if (auto s = node->value<std::string>()) return std::vector<std::string>{*s};
  auto refuse = [&] { Fail(fmt::format("{}: {}: key '{}' must be a list of column names", Place(key), context, key)); };
  const toml::array* array = node->as_array();
  if (!array) refuse();
  std::vector<std::string> out;
  for (const auto& item : *array) {
    auto s = item.value<std::string>();
    if (!s) refuse();
    out.push_back(*s);
  }
  return out;
}

// An absent key gives an empty list; an inline array of inline tables passes as well as [[key]]
// blocks, and a non-table item is reported at its own line.
std::vector<const toml::table*> TableArray(const std::string& file, const toml::table& root, const char* key) {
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

const toml::table* SubTable(const std::string& file, const toml::table& root, const char* key) {
  const toml::node* node = root.get(key);
  if (!node) return nullptr;
  const toml::table* t = node->as_table();
  if (!t) Fail(fmt::format("{}: '{}' must be a table [{}]", Where(file, *node), key, key));
  return t;
}

// An absent label and label = "" both give the kind and index, e.g. kind "S" with index 2 gives
// "S2"; a label that is not a string is an error through Text.
std::string Label(const TableReader& reader, const char* kind, size_t index) {
  auto label = reader.Text("label", false);
  if (!label || label->empty()) return fmt::format("{}{}", kind, index);
  return *label;
}

// Labels are compared exactly, case and blanks included; the first repeat in list order is
// reported, with the file but no line.
void CheckUnique(const std::string& file, const std::vector<std::string>& labels, const char* kind) {
  std::set<std::string> seen;
  for (const auto& l : labels)
    if (!seen.insert(l).second) Fail(fmt::format("{}: two {} are labelled '{}'", file, kind, l));
}

}  // namespace qcli
