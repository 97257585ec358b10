// Writing the program's files into an output directory, all or none.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qcli {

// Writes the named files into `directory` (created when missing) all together: they are
// written into a private directory beside them first and renamed into place only when
// every one was written.
void WriteOutputs(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace qcli
