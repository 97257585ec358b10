// Running the program as a user runs it: a process started on real files in a private
// directory, its exit status, its messages and the files it leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli_run {

namespace fs = std::filesystem;

inline const std::string kBinary = QUELLAR_BIN_DIR "/quellar";
inline const std::string kExamples = QUELLAR_SOURCE_DIR "/examples";

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A small valid 1:1 model and its data; the tests break one thing each.
inline const std::string kSmallModel = R"toml(title = "test"
model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)"
[[species]]
label = "host"
total = "D1"
column = "H"
[[species]]
label = "guest"
total = "D2"
column = "G"
[[parameter]]
label = "K"
value = 100
[[parameter]]
label = "d0"
value = 7
[[parameter]]
label = "d1"
value = 8
[[output]]
label = "delta"
formula = "A2*F1/D1 + A3*A1*F1*F2/D1"
[data]
file = "data.csv"
)toml";

inline const std::string kSmallData =
    "H,G,delta\n"
    "0.001,0,7.0\n"
    "0.001,0.0005,7.2\n"
    "0.001,0.001,7.4\n"
    "0.001,0.002,7.6\n"
    "0.001,0.004,7.8\n";

// `text` with the first `from` replaced by `to` (a test failure when there is none).
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A private directory for one test, removed at the end.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quellar-cli-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with `arguments` (each quoted for the shell), with the environment
  // variables `environment` ("NAME='value' ...") set for it.
  Outcome Run(const std::vector<std::string>& arguments, const std::string& environment = "") {
    std::string command = environment + " '" + kBinary + "'";
    for (const auto& a : arguments) command += " '" + a + "'";
    fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    command += " > '" + out.string() + "' 2> '" + err.string() + "'";
    int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return o;
  }

  fs::path Write(const std::string& name, const std::string& text) {
    WriteFile(dir_ / name, text);
    return dir_ / name;
  }

  fs::path dir_;
};

}  // namespace cli_run
