// The cells of a data file as the program reads them: blanks around a cell do not count, and
// a number is written as C++ reads a double (an optional '+' before it), finite.
#pragma once

#include <optional>
#include <string>

namespace qcli {

// The cell without the blanks and tabs around it.
std::string Trim(const std::string& cell);

// The number a cell holds, or nothing when it holds no finite number.
std::optional<double> CellNumber(const std::string& cell);

}  // namespace qcli
