/*
 * Normalises data-file cells: Trim strips the blanks and tabs around a cell, and CellNumber reads
 * the trimmed text whole as a finite double.
 */
#include "base/cell.h"

#include <charconv>
#include <cmath>

namespace qcli {

std::string Trim(const std::string& cell) {
  const size_t b = cell.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = cell.find_last_not_of(" \t");
  return cell.substr(b, e - b + 1);
}

std::optional<double> CellNumber(const std::string& cell) {
  const std::string text = Trim(cell);
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts a leading '-' but not a '+', so one '+' is skipped before parsing.
  if (first != last && *first == '+') ++first;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // Trailing text such as "2x", out-of-range values, "inf" and "nan" all give nothing.
  if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace qcli
