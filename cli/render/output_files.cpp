#include "render/output_files.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/user_error.h"

namespace qcli {

namespace fs = std::filesystem;

void WriteOutputs(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec || !fs::is_directory(directory))
    Fail(fmt::format("{}: cannot create the output directory ({})", directory, ec ? ec.message() : "not a directory"));
  std::string pattern = (fs::path(directory) / ".quellar-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail(fmt::format("{}: cannot write into the output directory", directory));
  try {
    for (const auto& [name, content] : files) {
      std::ofstream f(fs::path(pattern) / name, std::ios::binary | std::ios::trunc);
      f << content;
      f.close();
      if (!f) Fail(fmt::format("{}: cannot write {}", directory, name));
    }
    for (const auto& [name, content] : files) {
      fs::rename(fs::path(pattern) / name, fs::path(directory) / name, ec);
      if (ec) Fail(fmt::format("{}: cannot move {} into place ({})", directory, name, ec.message()));
    }
  } catch (...) {
    fs::remove_all(pattern, ec);
    throw;
  }
  fs::remove_all(pattern, ec);
}

}  // namespace qcli
