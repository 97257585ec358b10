// What the module returns over a whole fit, held byte for byte: `quellar fit --trace` records,
// after every call, the return code, every field of the call record, the texts and numbers of
// the blocks and a checksum of the point file. The recorded traces under tests/data/golden were
// made by the module before its code was reorganised and sped up; any change of a result shows
// here. Every fit runs with the points spread over 1, 2, 3 and 8 threads (QUELLAR_THREADS) and
// with the default count. QUELLAR_WRITE_GOLDEN=1 writes the traces anew (only for a change
// meant to alter results).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Case {
  const char* name;
  const char* model;  // below the source directory
};

class GoldenTrace : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(GoldenTrace, WholeFitReturnsTheRecordedBytes) {
  const Case& c = std::get<0>(GetParam());
  const int threads = std::get<1>(GetParam());  // 0: the default
  std::string pattern = (fs::temp_directory_path() / "quellar-golden-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path trace = dir / "trace.txt";
  const std::string setting = threads > 0 ? "QUELLAR_THREADS=" + std::to_string(threads) + " " : "";
  const std::string command = setting + "'" + QUELLAR_BIN_DIR "/quellar' fit '" + QUELLAR_SOURCE_DIR "/" +
                              c.model + "' --quiet --trace '" + trace.string() + "' > /dev/null 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw)) << command;
  const std::string got = ReadFile(trace);
  fs::remove_all(dir);
  ASSERT_FALSE(got.empty()) << command;

  const fs::path golden = fs::path(QUELLAR_SOURCE_DIR) / "tests/data/golden" / (std::string(c.name) + ".trace");
  if (const char* w = std::getenv("QUELLAR_WRITE_GOLDEN"); w != nullptr && std::string(w) == "1" && threads == 1) {
    std::ofstream(golden, std::ios::binary) << got;
    GTEST_SKIP() << "wrote " << golden;
  }
  const std::string want = ReadFile(golden);
  ASSERT_FALSE(want.empty()) << "no recorded trace " << golden;
  // Compared line by line, so that a difference names the call and the field.
  std::istringstream a(got), b(want);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    ASSERT_EQ(la, lb) << c.name << " on " << threads << " threads, line " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ExamplesAndBenchmarks, GoldenTrace,
    ::testing::Combine(::testing::Values(Case{"nmr-1to1", "examples/nmr-1to1/model.toml"},
                                         Case{"uvvis-1to2", "examples/uvvis-1to2/model.toml"},
                                         Case{"vant-hoff-tied", "examples/vant-hoff-tied/model.toml"},
                                         Case{"calibration-inverse", "examples/calibration-inverse/model.toml"},
                                         Case{"P1_N600", "tests/data/bench/P1_N600/model.toml"},
                                         Case{"P2_N600", "tests/data/bench/P2_N600/model.toml"},
                                         Case{"P3_N600", "tests/data/bench/P3_N600/model.toml"}),
                       ::testing::Values(0, 1, 2, 3, 8)),
    [](const ::testing::TestParamInfo<std::tuple<Case, int>>& i) {
      std::string n = std::get<0>(i.param).name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      const int threads = std::get<1>(i.param);
      return n + (threads > 0 ? "_threads" + std::to_string(threads) : "_default");
    });

}  // namespace
