// The point file: a rewrite that fails leaves the previous file intact, and no failure
// leaves a file open; nor does a whole life, whose replaced files are closed late.
#include "api/pointfile.h"

#include "platform/files.h"
#include "platform/fpenv.h"
#include "symbolic/text.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quellar;

namespace {

// Counts the descriptors this process holds by listing /proc/self/fd; the tests compare counts
// taken before and after a call, so the listing's own descriptor cancels out.
long OpenFiles() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Counts every entry of a directory, so a temporary file left by a failed rewrite shows up as a
// second entry.
long FilesIn(const std::string& dir) {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

TEST(PointFile, ValueTooLargeForADoubleIsAFaultAndKeepsThePreviousFile) {
  qtest::HostModel m;  // for its temporary directory and point file
  m.points = {qtest::Point('Y', {1.5}, {{2.0}}), qtest::Point('N', {2.5}, {{3.0, 4.0}})};
  qtest::WritePoints(m.file, m.points);
  const Text name = ToText(m.file);

  FpScope fp;
  // These counts must match the layout that WritePoints used, one species with two data and one
  // output, because ReadPointFile lays out each record by them.
  BasicData.NEspeces = 1;
  BasicData.NParametres = 0;
  BasicData.NSorties = 1;
  BasicData.NData = 2;
  ReadPointFile(name);
  // 1e4000L is finite as a long double but beyond a double's range, so writing it to the file must
  // fault. Points is indexed from 1, hence "point 2".
  Points[2].Computed[1] = 1e4000L;
  // Taken after the read, so only descriptors opened by the rewrite can change it.
  const long open_before = OpenFiles();
  try {
    RewritePointFile(name);
    FAIL() << "no fault";
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kFloatingPoint);
    EXPECT_NE(a.message.find("point 2"), std::string::npos) << a.message;
  }
  EXPECT_EQ(OpenFiles(), open_before);
  EXPECT_EQ(FilesIn(m.dir), 1);  // no new file left beside it
  auto back = qtest::ReadPoints(m.file);
  ASSERT_EQ(back.size(), 2u);
  // The file still holds its previous contents: the computed value written as 0 and the second
  // replicate 4.0.
  EXPECT_EQ(back[1].computed[0], 0.0);
  EXPECT_EQ(back[1].replicate[0][1], 4.0);

  // The largest finite values and infinities are no fault.
  Points[2].Computed[1] = std::numeric_limits<double>::max();
  // Only finite values too large for a double fault; the largest double and an infinity are
  // written as they are.
  Points[1].Computed[1] = -std::numeric_limits<Real>::infinity();
  RewritePointFile(name);
  back = qtest::ReadPoints(m.file);
  EXPECT_EQ(back[1].computed[0], std::numeric_limits<double>::max());
  EXPECT_EQ(back[0].computed[0], -std::numeric_limits<double>::infinity());
}

TEST(PointFile, NoFailureLeavesAFileOpen) {
  qtest::HostModel m;
  m.model = "F1";
  m.species = {{"D1", ""}};
  m.outputs = {"F1"};
  m.points = {qtest::Point('Y', {1.0}, {{1.0}}), qtest::Point('Y', {1.0}, {{1.0}})};
  m.Build();
  const long open_before = OpenFiles();
  // A count that does not match the point's single replicate makes CalculInitial fail with code 1.
  m.points[1].count[0] = 7;
  qtest::WritePoints(m.file, m.points);
  EXPECT_EQ(m.CalculInitial().code, 1);
  EXPECT_EQ(OpenFiles(), open_before);
  qtest::WritePoints(m.file, {m.points[0]});
  EXPECT_EQ(m.CalculInitial().code, 4);
  EXPECT_EQ(OpenFiles(), open_before);
}

TEST(PointFile, AWholeLifeLeavesNoFileOpen) {
  qtest::HostModel m;
  m.model = "F1 - D1*Ln(F1) + A1*F1";
  m.species = {{"D1", ""}};
  m.parameters = {{0.5, -1, "", ""}};
  m.outputs = {"F1"};
  m.points = {qtest::Point('Y', {1.0}, {{0.6}}), qtest::Point('Y', {2.0}, {{1.1}}), qtest::Point('Y', {3.0}, {{1.7}})};
  m.Build();
  m.Set<int16_t>(QR_ITERATE, -1);
  const long open_before = OpenFiles();
  ASSERT_EQ(m.CalculInitial().code, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m.ChangementParametres().code, 0);
  ASSERT_EQ(m.CalculFinal().code, 0);
  ASSERT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(std::filesystem::exists(m.file));
  // Replaced files are closed late, so they must be closed before the count is compared.
  FinishPendingCloses();
  EXPECT_EQ(OpenFiles(), open_before);
}
