// A small RFC 4180 reader: comma-separated fields, fields in double quotes may hold commas,
// line breaks and doubled quotes; CRLF and LF line ends; blank lines are skipped.
#pragma once

#include <string>
#include <vector>

namespace qcli {

struct CsvRow {
  int line = 0;  // line of the file where the row starts (1-based)
  std::vector<std::string> fields;
};

// Splits `content` into rows. A quote that is never closed, or text right after a closing
// quote, is an error naming `file_name` and the line.
std::vector<CsvRow> ParseCsv(const std::string& content, const std::string& file_name);

// Reads and parses a file; a missing or unreadable file is an error.
std::vector<CsvRow> ReadCsvFile(const std::string& path);

// One field written for a CSV file: quoted when it holds a comma, quote or line break.
std::string CsvField(const std::string& text);

}  // namespace qcli
