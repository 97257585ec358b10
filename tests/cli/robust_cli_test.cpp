// What the host program does when its inputs or its surroundings go wrong (issue 14): every
// output file written or none, its temporary directory gone whatever signal ends it, the
// formulas refused by `check` as by `fit`, and every message one line of bounded length that
// names the real place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"

extern char** environ;

namespace {

using cli_run::CliTest;
using cli_run::kBinary;
using cli_run::Outcome;
using cli_run::ReadFile;
using cli_run::Replace;
using cli_run::kSmallData;
using cli_run::kSmallModel;
namespace fs = std::filesystem;

bool HasControlCharacterOtherThanTheLineEnd(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) return true;
  return false;
}

// An output directory in which one of the four names is taken by a directory: the fit fails
// and writes none of the files, and the files there before stay as they were.
TEST_F(CliTest, EveryOutputIsWrittenOrNone) {
  const fs::path model = Write("model.toml", kSmallModel);
  Write("data.csv", kSmallData);
  const fs::path out = dir_ / "results";
  fs::create_directories(out / "report.json");
  cli_run::WriteFile(out / "points.csv", "earlier points\n");
  Outcome o = Run({"fit", model.string(), "--out", out.string(), "--quiet"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("cannot write report.json there: " + (out / "report.json").string() + " is taken by a directory"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(ReadFile(out / "points.csv"), "earlier points\n");
  EXPECT_FALSE(fs::exists(out / "parameters.csv"));
  EXPECT_FALSE(fs::exists(out / "fit.svg"));
  EXPECT_TRUE(fs::is_directory(out / "report.json"));
  // Nothing else is left behind: the staging directory is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 2);

  // With the name free, all of them are written and the earlier file replaced.
  fs::remove(out / "report.json");
  o = Run({"fit", model.string(), "--out", out.string(), "--quiet"});
  EXPECT_TRUE(o.status == 0 || o.status == 3) << o.err;  // converged or not, the files are written
  const std::vector<std::string> written{"points.csv", "parameters.csv", "correlation.csv", "report.json",
                                         "species.csv", "speciation.svg", "fit.svg"};
  for (const std::string& name : written) EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_NE(ReadFile(out / "points.csv"), "earlier points\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), static_cast<long>(written.size()));
}

// The entries of `dir` whose name begins with "quellar-".
std::vector<fs::path> TemporaryDirectories(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("quellar-", 0) == 0) found.push_back(e.path());
  return found;
}

// A fit of 600 points, interrupted by a signal while its point file exists: the program
// removes its temporary directory and ends by that signal.
TEST_F(CliTest, TemporaryDirectoryIsRemovedOnSignals) {
  const std::string bench = QUELLAR_SOURCE_DIR "/tests/data/bench/P2_N600/model.toml";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path tmp = dir_ / ("tmp-" + std::to_string(sig));
    fs::create_directories(tmp);
    const std::string tmpdir = "TMPDIR=" + tmp.string();
    std::vector<std::string> args = {kBinary, "fit", bench, "--quiet", "--max-iterations", "1000"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env = {const_cast<char*>(tmpdir.c_str())};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kBinary.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Wait until the point file's directory exists, then signal.
    const auto start = std::chrono::steady_clock::now();
    while (TemporaryDirectories(tmp).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_FALSE(TemporaryDirectories(tmp).empty());
    ASSERT_EQ(kill(pid, sig), 0);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
    EXPECT_EQ(WTERMSIG(raw), sig);
    for (const fs::path& left : TemporaryDirectories(tmp)) {
      ADD_FAILURE() << "left: " << left;
      for (const auto& e : fs::recursive_directory_iterator(left)) ADD_FAILURE() << "  holds " << e.path();
    }
  }
}

// What the module would misread is refused by `check` as by `fit`.
TEST_F(CliTest, CheckRefusesWhatTheModuleWouldMisread) {
  const fs::path model = Write("model.toml", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1 + Tt(5)\""));
  Outcome o = Run({"check", model.string()});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("model.toml: the formula of output 'delta' «A2*F1/D1 + A3*A1*F1*F2/D1 + Tt(5)» at character 32: "
                       "Tt(...) names species 5, but the model file declares 2 species"),
            std::string::npos)
      << o.err;
}

// Every message is one line of at most 480 bytes, its control characters written as codes:
// a formula of 54 KB, and one holding a zero byte and a line break.
TEST_F(CliTest, MessagesAreOneBoundedLine) {
  Write("data.csv", kSmallData);
  std::string huge = "A2*F1/D1";
  while (huge.size() < 54000) huge += " + A2*F1/D1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"huge", Replace(kSmallModel, "A2*F1/D1 + A3*A1*F1*F2/D1", huge + " + K")},
      {"control", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1\\u0000\\n + x\"")},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    const fs::path model = Write("model.toml", text);
    Outcome o = Run({"fit", model.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_LE(o.err.size(), 480u + std::string("quellar: error: \n").size()) << o.err;
    EXPECT_FALSE(HasControlCharacterOtherThanTheLineEnd(o.err)) << o.err;
  }
}

// A failure of the module at a point is blamed on that point's data line, and every other
// point its message names carries its line too.
TEST_F(CliTest, FailuresAtAPointNameTheirDataLines) {
  // A datum of 1e308 makes an output too large for the point file's doubles.
  fs::path model = Write("model.toml", Replace(kSmallModel, "A3*A1*F1*F2/D1\"", "A3*A1*F1*F2/D1 + D2*10\""));
  Write("data.csv", "H,G,delta\n0.001,0,7.0\n0.001,1e308,7.2\n0.001,0.001,7.4\n0.001,0.002,7.6\n");
  Outcome o = Run({"fit", model.string()});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("data.csv:3: the module's Calcul_initial failed (floating-point fault): floating-point fault: "
                       "overflow in point 2 (" +
                       (dir_ / "data.csv").string() + ":3) of the point file"),
            std::string::npos)
      << o.err;
  // A total of 1e300 at one row puts every datum search out of its reach.
  model = Write("model.toml", Replace(kSmallModel, "[data]", "[data]\nuse = \"use\""));
  Write("data.csv", "use,H,G,delta\nY,0.001,0,7.0\nY,1e300,0.0005,7.2\nY,0.001,0.001,7.4\nY,0.001,0.002,7.6\nY,0.001,0.004,7.8\n"
                    "1,,0.001,7.3\n");
  o = Run({"fit", model.string()});
  EXPECT_EQ(o.status, 1) << o.err;
  const std::string data = (dir_ / "data.csv").string();
  EXPECT_NE(o.err.find("data.csv:7: the module's Calcul_initial failed (range error): point 6 (" + data +
                       ":7): range error: the search for the datum of species 1 would start at 1e+300 (the total at "
                       "point 2 (" + data + ":3)), beyond the reach of 100 halvings from the smallest total of the "
                       "species, 0.001 at point 1 (" + data + ":2)"),
            std::string::npos)
      << o.err;
}

// A point where the solver's Newton matrix has no inverse is named as such, at its data line
// (issue 14: "the module rejected the model (Status 32767)"). Here species 1 is absent and the
// other two differ by eighteen orders of magnitude under a binding constant of 1e8.
TEST_F(CliTest, SingularPointIsNamedAtItsLine) {
  const fs::path model = Write("model.toml", R"toml(model = "F3 + A1*F1*F2^3 - D1*Ln(F1) - D2*Ln(F2) - D3*Ln(F3)"
[[species]]
label = "s1"
total = "D1"
maximum = "1"
[[species]]
label = "s2"
total = "D2"
[[species]]
label = "s3"
total = "D3"
[[parameter]]
label = "k"
value = 1e8
[[output]]
label = "y"
formula = "A1*F2"
[data]
file = "data.csv"
)toml");
  Write("data.csv", "s1,s2,s3,y\n0.001,1000,0,1\n0,1e9,1e-9,1\n1,0.001,1e9,1\n");
  for (const char* command : {"fit", "simulate"}) {
    SCOPED_TRACE(command);
    Outcome o = Run({command, model.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("data.csv:3: at this point the module's solver met a singular system (Status 19998: the "
                         "Newton matrix of the species' equations has no inverse"),
              std::string::npos)
        << o.err;
  }
}

}  // namespace
