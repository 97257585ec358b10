#include "render/output_files.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/user_error.h"
#include "base/temporary_directory.h"

namespace qcli {

namespace fs = std::filesystem;

namespace {

// A name of the output directory that a file cannot take: one held by a directory or by
// anything else that is not a plain file.
void RequireFileName(const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_regular_file(st) || fs::is_symlink(st)) return;
  Fail(fmt::format("{}: cannot write {} there: {} is taken by {}", target.parent_path().string(),
                   target.filename().string(), target.string(),
                   fs::is_directory(st) ? "a directory" : "something that is not a file"));
}

// The files moved into place so far, and the earlier files they replaced (kept in the
// staging directory), so that a failure halfway puts everything back as it was.
struct Placement {
  fs::path staging;
  std::vector<std::pair<fs::path, bool>> placed;  // target, and whether an earlier file was moved aside

  fs::path Aside(const fs::path& target) const { return staging / ("earlier-" + target.filename().string()); }

  void Place(const fs::path& written, const fs::path& target) {
    std::error_code ec;
    const bool earlier = fs::exists(fs::symlink_status(target, ec));
    if (earlier) {
      fs::rename(target, Aside(target), ec);
      if (ec) Fail(fmt::format("{}: cannot replace {} ({})", target.parent_path().string(), target.filename().string(), ec.message()));
    }
    placed.emplace_back(target, earlier);
    fs::rename(written, target, ec);
    if (ec) Fail(fmt::format("{}: cannot move {} into place ({})", target.parent_path().string(), target.filename().string(), ec.message()));
  }

  void Undo() noexcept {
    std::error_code ec;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      fs::remove(it->first, ec);
      if (it->second) fs::rename(Aside(it->first), it->first, ec);
    }
  }
};

}  // namespace

void WriteOutputs(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec || !fs::is_directory(directory))
    Fail(fmt::format("{}: cannot create the output directory ({})", directory, ec ? ec.message() : "not a directory"));
  for (const auto& [name, content] : files) RequireFileName(fs::path(directory) / name);
  const TemporaryDirectory staging((fs::path(directory) / ".quellar-XXXXXX").string());
  if (!staging.made()) Fail(fmt::format("{}: cannot write into the output directory", directory));
  const std::string& pattern = staging.path();
  Placement placement{pattern, {}};
  try {
    for (const auto& [name, content] : files) {
      std::ofstream f(fs::path(pattern) / name, std::ios::binary | std::ios::trunc);
      f << content;
      f.close();
      if (!f) Fail(fmt::format("{}: cannot write {}", directory, name));
    }
    for (const auto& [name, content] : files) placement.Place(fs::path(pattern) / name, fs::path(directory) / name);
  } catch (...) {
    placement.Undo();
    throw;
  }
}

}  // namespace qcli
