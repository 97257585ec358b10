// The folders of cli/ are layers: base, read, run, results, render, commands, then main.cpp.
// A source includes headers of its own layer and of the layers below it only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayer = {{"base", 0},    {"read", 1},     {"run", 2},  {"results", 3},
                                           {"render", 4}, {"commands", 5}, {"", 6}};

TEST(CliLayers, EveryIncludeGoesDownward) {
  const fs::path cli = fs::path(QUELLAR_SOURCE_DIR) / "cli";
  const std::regex include_line(R"re(^\s*#\s*include\s*"([a-z_]+)/[^"]+")re");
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
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const std::string target = m[1];
      ASSERT_TRUE(kLayer.count(target)) << path << ":" << line_number << ": includes from an unknown folder";
      EXPECT_LE(kLayer.at(target), kLayer.at(folder)) << path << ":" << line_number << ": " << line;
    }
  }
  EXPECT_GT(sources, 20);
}

}  // namespace
