// The host program as a user runs it: a process started on real files, its exit status,
// its messages and the files it leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBinary = QUELLAR_BIN_DIR "/quellar";
const std::string kExamples = QUELLAR_SOURCE_DIR "/examples";

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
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

  // Runs the program with `arguments` (each quoted for the shell).
  Outcome Run(const std::vector<std::string>& arguments) {
    std::string command = "'" + kBinary + "'";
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

// A small valid 1:1 model; the cases below break one thing each.
const std::string kModel = R"toml(title = "test"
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

const std::string kData =
    "H,G,delta\n"
    "0.001,0,7.0\n"
    "0.001,0.0005,7.2\n"
    "0.001,0.001,7.4\n"
    "0.001,0.002,7.6\n"
    "0.001,0.004,7.8\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Repeat(const std::string& block, int count, const std::string& tag = "#") {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    std::string b = block;
    for (size_t at; (at = b.find(tag)) != std::string::npos;) b.replace(at, tag.size(), std::to_string(i));
    out += b;
  }
  return out;
}

TEST_F(CliTest, CommandLineErrorsExitWithStatus2) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"fit"}, {"fit", "m.toml", "--max-iterations", "many"}, {"check", "m.toml", "--bogus"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_FALSE(o.err.empty());
  }
}

// Every bad input: one line naming the file, line or key, exit status 1, no output directory.
TEST_F(CliTest, BadInputsGiveOneLineAndLeaveNoOutput) {
  struct Case {
    std::string name, model, data, message;
  };
  const std::string species_block = "[[species]]\nlabel = \"s#\"\ntotal = \"D#\"\n";
  const std::string parameter_block = "[[parameter]]\nlabel = \"p#\"\nvalue = 1\n";
  std::string many_points = "H,G,delta\n";
  for (int i = 0; i < 601; ++i) many_points += "0.001,0.001,7.5\n";
  const std::vector<Case> cases = {
      {"bad toml", Replace(kModel, "value = 100", "value = = 100"), kData, "model.toml:13:"},
      {"unknown key", kModel + "[settings]\ndampnig = 0.1\n", kData, "unknown key 'dampnig' in [settings]"},
      {"unknown top key", "colour = 1\n" + kModel, kData, "model.toml:1: unknown key 'colour'"},
      {"text for a number", Replace(kModel, "value = 100", "value = \"100\""), kData,
       "parameter 1 ('K'): key 'value' must be a number"},
      {"missing total", Replace(kModel, "total = \"D2\"\n", ""), kData, "lacks the key 'total'"},
      {"empty formula", Replace(kModel, "formula = \"A2*F1/D1 + A3*A1*F1*F2/D1\"", "formula = \" \""), kData,
       "empty formula"},
      {"name beyond the model", Replace(kModel, "A3*A1", "A4*A1"), kData, "names A4, but the model file declares 3"},
      {"species beyond the model", Replace(kModel, "A2*F1/D1", "A2*F3/D1"), kData, "names F3"},
      {"non-positive start", Replace(kModel, "value = 100", "value = 0"), kData, "positive starting value"},
      {"tied and adjustable", Replace(kModel, "value = 8\n", "value = 8\nequal_to = \"A2\"\nadjustable = true\n"), kData,
       "cannot be adjustable"},
      {"maximum naming a parameter", Replace(kModel, "value = 8\n", "value = 8\nmaximum = \"2*A2\"\n"), kData,
       "the maximum of parameter 'd1' «2*A2» names A2"},
      {"13 species", "model = \"F1\"\n" + Repeat(species_block, 13) + "[[output]]\nformula = \"F1\"\n", kData,
       "13 species declared; the module takes at most 12"},
      {"31 parameters", kModel + Repeat(parameter_block, 28), kData,
       "31 parameters declared; the module takes at most 30"},
      {"7 conditions", kModel + Repeat("[[condition]]\nlabel = \"c#\"\n", 7), kData,
       "7 conditions declared; the module takes at most 6"},
      {"13 outputs", kModel + Repeat("[[output]]\nlabel = \"o#\"\nformula = \"F1\"\n", 12), kData,
       "13 outputs declared; the module takes at most 12"},
      {"7 replicates", Replace(kModel, "label = \"delta\"", "label = \"delta\"\nreplicates = 7"), kData,
       "'replicates' is 7; the module takes 1 to 6"},
      {"601 points", kModel, many_points, "601 data rows; the module takes at most 600 points"},
      {"missing data file", Replace(kModel, "file = \"data.csv\"", "file = \"nowhere.csv\""), kData,
       "nowhere.csv: cannot open the data file"},
      {"missing column", Replace(kModel, "column = \"G\"", "column = \"guest\""), kData, "no column 'guest'"},
      {"malformed number", kModel, "H,G,delta\n0.001,0,7.0\n0.001,0.0x5,7.2\n0.001,0.001,7.4\n0.001,0.002,7.6\n",
       "data.csv:3: column 'G': malformed number '0.0x5'"},
      {"field count", kModel, "H,G,delta\n0.001,0,7.0,9\n0.001,0.001,7.4\n", "data.csv:2: 4 fields, but the header has 3"},
      {"unclosed quote", kModel, "H,G,delta\n0.001,\"0,7.0\n", "data.csv:2: quoted field is never closed"},
      {"selection code", kModel, "use,H,G,delta\nY,0.001,0,7.0\nM,0.001,0.001,7.4\n",
       "data.csv:3: column 'use': selection code 'M' out of range"},
      {"datum of a missing species", kModel, "use,H,G,delta\nY,0.001,0,7.0\n3,0.001,0.001,7.4\n",
       "selection code '3' marks a datum of species 3, but the model has 2 species"},
      {"datum point without observation", kModel, "use,H,G,delta\nY,0.001,0,7.0\nB,0.001,,\n",
       "needs an observation of the first output"},
      {"plot column", kModel + "[plot]\nx = \"volume\"\n", kData, "[plot] x = 'volume': no such column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path model = Write("model.toml", c.model);
    Write("data.csv", c.data);
    fs::path out = dir_ / "results";
    Outcome o = Run({"fit", model.string(), "--out", out.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(CliTest, MissingModelFileIsNamed) {
  Outcome o = Run({"check", (dir_ / "absent.toml").string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("absent.toml: no such model file"), std::string::npos) << o.err;
}

}  // namespace
