// The point file as a host sees it: a count the module refuses writes nothing, a file the
// module refused is never deleted, and a file serves one model at a time (a second model on
// it, here a second copy of the library in the same process, is refused while the first
// holds it, and takes it once the first is done).
#include "test_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace qtest;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Describe(HostModel& m) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {{100.0, -1, "", ""}, {7.0, -1, "", ""}, {8.1, -1, "", ""}};
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1"};
  for (int k = 1; k <= 8; ++k) m.points.push_back(Point('Y', {0.004, 0.002 * k}, {{7.2 + 0.1 * k}}));
}

// A copy of the library under another name: a second module with tables of its own, as a
// second process would have.
std::string CopyOfTheLibrary(const std::string& dir) {
  const std::filesystem::path from = std::filesystem::path(LibraryPath());
  const std::filesystem::path to = std::filesystem::path(std::u8string(dir.begin(), dir.end())) /
                                   ("copy_" + from.filename().string());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  const std::u8string u = to.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

TEST(PointFileOfTheHost, NegativeCountIsARangeErrorAndWritesNothing) {
  for (int16_t ndata : {int16_t{-1}, int16_t{-32768}}) {
    SCOPED_TRACE(ndata);
    HostModel m;
    Describe(m);
    m.ndata = ndata;
    m.Build();
    const std::vector<char> before = Bytes(m.file);
    CallResult r = m.CalculInitial();
    EXPECT_EQ(r.code, QUELLAR_RANGE_ERROR);
    EXPECT_TRUE(Contains(r.failure, "NData = " + std::to_string(ndata))) << r.failure;
    EXPECT_EQ(Bytes(m.file), before);
    EXPECT_EQ(m.Fin().code, 0);
    EXPECT_EQ(Bytes(m.file), before) << "Fin of a model that was never loaded";
  }
}

// Whatever refused the model, after the point file was opened or before, Fin leaves the
// host's file; a model that was loaded and ended has its file deleted.
TEST(PointFileOfTheHost, FinDeletesOnlyTheFileOfAModelTheModuleLoaded) {
  struct Case {
    const char* name;
    int code;
    void (*spoil)(HostModel&);
  };
  const Case cases[] = {
      {"a short file", QUELLAR_INPUT_OUTPUT_ERROR, [](HostModel& m) { m.ndata = 9; }},
      {"a replicate count of 7", QUELLAR_RANGE_ERROR, [](HostModel& m) { m.points[3].count[0] = 7; }},
      {"too many outputs", QUELLAR_RANGE_ERROR, [](HostModel& m) { m.nsorties = 13; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostModel m;
    Describe(m);
    c.spoil(m);
    m.Build();
    const std::vector<char> before = Bytes(m.file);
    EXPECT_EQ(m.CalculInitial().code, c.code);
    EXPECT_EQ(m.Status(), 0);
    EXPECT_EQ(m.Fin().code, 0);
    EXPECT_TRUE(FileExists(m.file));
    EXPECT_EQ(Bytes(m.file), before);
  }
  // A model loaded after a refused one is the model whose file Fin deletes.
  HostModel m;
  Describe(m);
  m.ndata = 9;
  EXPECT_EQ(m.CalculInitial().code, QUELLAR_INPUT_OUTPUT_ERROR);
  m.Set<int16_t>(QR_NDATA, 8);
  ASSERT_EQ(m.CalculInitial().code, 0);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(FileExists(m.file));
}

TEST(PointFileOfTheHost, ServesOneModelAtATime) {
  HostModel first;
  Describe(first);
  const std::string copy = CopyOfTheLibrary(first.dir);
  CallResult r = first.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  {
    LoadedLibrary other(copy);
    HostModel second;
    second.entries = other.entries();
    Describe(second);
    second.file = first.file;
    second.write_point_file = false;
    // Refused while the first model holds the file, and after each of its rewrites.
    for (int call = 0; call < 2; ++call) {
      r = second.CalculInitial();
      EXPECT_EQ(r.code, QUELLAR_INPUT_OUTPUT_ERROR) << call;
      EXPECT_TRUE(Contains(r.failure, "in use by another model")) << r.failure;
      EXPECT_TRUE(Contains(r.failure, first.file)) << r.failure;
      first.Set<int16_t>(QR_ITERATE, -1);
      ASSERT_EQ(first.ChangementParametres().code, 0);
    }
    // The refused model's Fin leaves the file to the first.
    EXPECT_EQ(second.Fin().code, 0);
    EXPECT_TRUE(FileExists(first.file));
    ASSERT_EQ(first.CalculFinal().code, 0);
    ASSERT_EQ(first.Fin().code, 0);
    EXPECT_FALSE(FileExists(first.file));
    // Once the first model is done, the file is free for another.
    WritePoints(first.file, first.points);
    r = second.CalculInitial();
    EXPECT_EQ(r.code, 0) << r.failure;
    EXPECT_EQ(second.Fin().code, 0);
  }
  // A model that failed to load holds nothing either.
  HostModel third;
  Describe(third);
  third.nsorties = 13;
  EXPECT_EQ(third.CalculInitial().code, QUELLAR_RANGE_ERROR);
  LoadedLibrary other(copy);
  HostModel fourth;
  fourth.entries = other.entries();
  Describe(fourth);
  fourth.file = third.file;
  fourth.write_point_file = false;
  r = fourth.CalculInitial();
  EXPECT_EQ(r.code, 0) << r.failure;
  EXPECT_EQ(fourth.Fin().code, 0);
  // A library unloaded while its model holds the file (no Fin) gives the file up. (The model
  // has no formula to compile: the compiled formulas of a model are not released when the
  // library is unloaded.)
  WritePoints(third.file, third.points);
  HostModel held;
  held.entries = other.entries();
  held.model = "1";
  for (int k = 0; k < 8; ++k) held.points.push_back(Point('Y', {}));
  held.file = third.file;
  held.write_point_file = false;
  r = held.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  ASSERT_TRUE(other.Unload());
  HostModel fifth;
  Describe(fifth);
  fifth.file = third.file;
  fifth.write_point_file = false;
  r = fifth.CalculInitial();
  EXPECT_EQ(r.code, 0) << r.failure;
  EXPECT_EQ(fifth.Fin().code, 0);
}
