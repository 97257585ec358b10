// Reading one table of the model file: its keys checked against the known ones, each value
// read with its type checked, every message naming the file, the line and the key.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace qcli {

// Position of a node in the model file, for messages: "model.toml:12".
std::string Where(const std::string& file, const toml::node& node);

// A key of `table` outside `allowed` is an error that lists the known keys.
void CheckKeys(const std::string& file, const toml::table& table, const std::string& context,
               const std::set<std::string>& allowed);

// Readers of one key of a table; `context` names the table in messages ("parameter 2 ('K')").
// A missing key gives nothing (or the error, where the key is required); a value of the wrong
// type is an error.
struct TableReader {
  const std::string& file;
  const toml::table& table;
  std::string context;

  // The file and line of the key's value, or of the table when the key is absent.
  std::string Place(const char* key) const;

  std::optional<std::string> Text(const char* key, bool required) const;
  // A formula: a text, or a number written as the formula of that constant.
  std::optional<std::string> Formula(const char* key, bool required) const;
  std::optional<double> Number(const char* key, bool required) const;
  std::optional<int64_t> Integer(const char* key) const;
  std::optional<bool> Boolean(const char* key) const;
  // A list of texts; a single text counts as a list of one.
  std::optional<std::vector<std::string>> TextList(const char* key) const;
};

// The tables of an array of tables ([[species]], ...); a key holding anything else is an error.
std::vector<const toml::table*> TableArray(const std::string& file, const toml::table& root, const char* key);

// The table [key], or nullptr when absent; a key holding anything else is an error.
const toml::table* SubTable(const std::string& file, const toml::table& root, const char* key);

// The label of the index-th table of its kind; "<kind><index>" when it has none.
std::string Label(const TableReader& reader, const char* kind, size_t index);

// Two items of one kind with the same label are an error.
void CheckUnique(const std::string& file, const std::vector<std::string>& labels, const char* kind);

}  // namespace qcli
