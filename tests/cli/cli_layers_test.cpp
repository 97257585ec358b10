// The folders of cli/ are layers: base, read, run, fit, results, render, commands, then main.cpp.
// A source includes headers of its own layer and of the layers below it only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayer = {{"base", 0},    {"read", 1},   {"run", 2},      {"fit", 3},
                                           {"results", 4}, {"render", 5}, {"commands", 6}, {"", 7}};

// The folder of a line `#include "folder/file.h"`; "" for any other line.
std::string IncludedFolder(const std::string& line) {
  const size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0) return "";
  const size_t open = line.find('"', hash);
  if (open == std::string::npos) return "";
  const size_t slash = line.find('/', open);
  const size_t close = line.find('"', open + 1);
  if (slash == std::string::npos || close == std::string::npos || slash > close) return "";
  return line.substr(open + 1, slash - open - 1);
}

TEST(CliLayers, EveryIncludeGoesDownward) {
  const fs::path cli = fs::path(QUELLAR_SOURCE_DIR) / "cli";
  int sources = 0;
  for (const auto& entry : fs::recursive_directory_iterator(cli)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    ++sources;
    const std::string folder = path.parent_path() == cli ? "" : path.parent_path().filename().string();
    ASSERT_TRUE(kLayer.count(folder)) << path << ": a folder that is no layer";
    std::ifstream in(path);
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
      ++line_number;
      const std::string target = IncludedFolder(line);
      if (target.empty()) continue;
      ASSERT_TRUE(kLayer.count(target)) << path << ":" << line_number << ": includes from an unknown folder";
      EXPECT_LE(kLayer.at(target), kLayer.at(folder)) << path << ":" << line_number << ": " << line;
    }
  }
  EXPECT_GT(sources, 20);
}

}  // namespace
