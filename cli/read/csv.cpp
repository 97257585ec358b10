/*
 * Parses CSV text into rows of string fields, each tagged with the 1-based line where it starts,
 * and writes single fields back in quoted form. ReadCsvFile loads a whole file in binary mode and
 * passes it to ParseCsv, which scans one character at a time, building the current field and row
 * and flushing each finished row through the end_row lambda. Every error goes through Fail and
 * names the file and line.
 */
#include "read/csv.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/user_error.h"

namespace qcli {

std::vector<CsvRow> ParseCsv(const std::string& content, const std::string& file_name) {
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  int line = 1;
  row.line = 1;
  bool row_has_content = false;  // a row made of one empty field is a blank line
  size_t i = 0;
  const size_t n = content.size();
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // byte-order mark of a UTF-8 export
  auto end_row = [&]() {
    row.fields.push_back(field);
    field.clear();
    // Blank rows are dropped: "" or "  " gives one field without content, while "," gives two
    // fields and is kept.
    if (row_has_content || row.fields.size() > 1) rows.push_back(row);
    row = CsvRow{};
    row_has_content = false;
  };
  while (i < n) {
    char c = content[i];
    // A quote opens a quoted field only at the very start of a field; after any other character,
    // even a space, it fails below as a quote inside an unquoted field.
    if (c == '"' && field.empty()) {
      // A quoted field: runs to the closing quote; "" inside stands for one quote.
      int start_line = line;
      ++i;
      bool closed = false;
      while (i < n) {
        if (content[i] == '"') {
          if (i + 1 < n && content[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        // Line breaks inside quotes still advance the line count, so the next row's line stays
        // right; error messages use start_line.
        if (content[i] == '\n') ++line;
        field += content[i++];
      }
      if (!closed) Fail(fmt::format("{}:{}: quoted field is never closed", file_name, start_line));
      row_has_content = true;
      // After the closing quote only a separator, a line end or the end of input may follow.
      if (i < n && content[i] != ',' && content[i] != '\n' && content[i] != '\r')
        Fail(fmt::format("{}:{}: unexpected text after a closing quote", file_name, line));
      continue;
    }
    if (c == ',') {
      row.fields.push_back(field);
      field.clear();
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // Treats CRLF as one line end; a lone CR also ends a row.
      if (c == '\r' && i + 1 < n && content[i + 1] == '\n') ++i;
      ++i;
      end_row();
      ++line;
      row.line = line;
      continue;
    }
    if (c == '"') Fail(fmt::format("{}:{}: quote inside an unquoted field", file_name, line));
    field += c;
    if (c != ' ' && c != '\t') row_has_content = true;
    ++i;
  }
  // Flushes a last row that has no line end; after a trailing newline all three are empty, so no
  // extra row appears.
  if (!field.empty() || !row.fields.empty() || row_has_content) end_row();
  return rows;
}

std::vector<CsvRow> ReadCsvFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(fmt::format("{}: cannot open the data file", path));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) Fail(fmt::format("{}: cannot read the data file", path));
  return ParseCsv(buffer.str(), path);
}

std::string CsvField(const std::string& text) {
  // Fields without comma, quote, CR or LF pass unchanged; a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace qcli
