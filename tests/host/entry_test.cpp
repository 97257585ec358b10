// What a host observes of Calcul_initial's copying, the point file and Fin, through the
// exported functions with blocks built byte by byte and a real point file.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

using namespace qtest;

namespace {

constexpr int16_t kSentinel = 0x5A5A;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The largest model the tables hold: 12 species, 30 parameters, 6 conditions, 12 outputs,
// 600 points, 6 replicates of every output at the first point (one elsewhere, which keeps
// the observations below the 32767 of the counters).
void MakeLargestModel(HostModel& m) {
  m.model = "F1";
  for (int s = 1; s <= 12; ++s) {
    m.model += "+F" + std::to_string(s) + "*A" + std::to_string(s);
    m.species.push_back({"D" + std::to_string(s), s == 3 ? "D3/2" : ""});
  }
  for (int p = 1; p <= 30; ++p) m.parameters.push_back({0.5 * p, int16_t(p % 2 ? -1 : 0), "", ""});
  m.conditions = 6;
  for (int o = 1; o <= 12; ++o) m.outputs.push_back("F" + std::to_string(o) + "*P1");
  for (int k = 1; k <= 600; ++k) {
    std::vector<double> data, conditions;
    std::vector<std::vector<double>> obs;
    for (int s = 1; s <= 12; ++s) data.push_back(1e-3 * k + s);
    for (int n = 1; n <= 6; ++n) conditions.push_back(k + 0.25 * n);
    for (int o = 1; o <= 12; ++o) obs.push_back(k == 1 ? std::vector<double>{1, 2, 3, 4, 5, 6} : std::vector<double>{0.5 * o});
    m.points.push_back(Point(k % 7 == 0 ? 'N' : 'Y', data, obs, conditions));
  }
}

// A small model of one species, one parameter and one output with three points.
void MakeSmallModel(HostModel& m) {
  m.model = "F1+A1*F1";
  m.species = {{"D1", ""}};
  m.parameters = {{100.0, -1, "", ""}};
  m.outputs = {"A1*F1"};
  m.points = {Point('Y', {1e-3}, {{0.1, 0.11}}), Point('Y', {2e-3}, {{0.2}}), Point('N', {3e-3}, {{0.3}})};
}

}  // namespace

TEST(CalculInitial, LargestModelIsAcceptedAndCopiedBackToTheFile) {
  HostModel m;
  MakeLargestModel(m);
  m.Build();
  m.Set<int16_t>(QR_STATUS, kSentinel);
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(m.Status(), 0);
  for (int p = 1; p <= 30; ++p) {
    EXPECT_EQ(m.Value(p), 0.5 * p);
    EXPECT_EQ(m.Adjustable(p), p % 2 ? -1 : 0);
  }
  // The rewritten file carries every meaningful field the host wrote.
  std::vector<PointRecord> back = m.FilePoints();
  ASSERT_EQ(back.size(), 600u);
  for (size_t k : {0u, 6u, 599u}) {
    const PointRecord& in = m.points[k];
    const PointRecord& out = back[k];
    EXPECT_EQ(out.use, in.use);
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(out.conditions, in.conditions);
    EXPECT_EQ(out.count, in.count);
    for (int o = 0; o < 12; ++o)
      for (int r2 = 0; r2 < in.count[o]; ++r2) EXPECT_EQ(out.replicate[o][r2], in.replicate[o][r2]);
  }
}

// One count or field beyond its limit: a failed call with the range error, a message naming
// the culprit, and the record's Status left as the host wrote it.
TEST(CalculInitial, CountsAndFieldsBeyondTheirLimitsAreRangeErrors) {
  struct Case {
    const char* name;
    std::function<void(HostModel&)> change;
    const char* culprit;
  };
  const std::vector<Case> cases = {
      {"13 species", [](HostModel& m) { m.nespeces = 13; }, "NEspeces = 13 exceeds 12"},
      {"31 parameters", [](HostModel& m) { m.najustables = 31; }, "NAjustables = 31 exceeds 30"},
      {"7 conditions", [](HostModel& m) { m.conditions = 7; }, "NParametres = 7 exceeds 6"},
      {"13 outputs", [](HostModel& m) { m.nsorties = 13; }, "NSorties = 13 exceeds 12"},
      {"601 points", [](HostModel& m) { m.points.push_back(m.points.back()); }, "NData = 601 exceeds 600"},
      {"256 parameters", [](HostModel& m) { m.najustables = 256; }, "NAjustables = 256"},
      {"-1 parameters", [](HostModel& m) { m.najustables = -1; }, "NAjustables = -1"},
      {"256 conditions", [](HostModel& m) { m.nparametres = 256; }, "NParametres = 256"},
      {"-1 conditions", [](HostModel& m) { m.nparametres = -1; }, "NParametres = -1"},
      {"256 outputs", [](HostModel& m) { m.nsorties = 256; }, "NSorties = 256"},
      {"-1 outputs", [](HostModel& m) { m.nsorties = -1; }, "NSorties = -1"},
      {"NUplets 256", [](HostModel& m) { m.nuplets = {1, 1, 256}; }, "NUplets[3] = 256"},
      {"NUplets -1", [](HostModel& m) { m.nuplets = {-1}; }, "NUplets[1] = -1"},
      {"7 replicates", [](HostModel& m) { m.points[41].count[4] = 7; }, "point 42, output 5: replicate count 7 exceeds 6"},
      {"-1 replicates", [](HostModel& m) { m.points[41].count[4] = -1; }, "point 42, output 5: replicate count -1"},
      {"selection code 300", [](HostModel& m) { m.points[9].use = 300; }, "point 10: selection code 300"},
      {"selection code -1", [](HostModel& m) { m.points[9].use = -1; }, "point 10: selection code -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostModel m;
    MakeLargestModel(m);
    c.change(m);
    m.Build();
    m.Set<int16_t>(QR_STATUS, kSentinel);
    CallResult r = m.CalculInitial();
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.failure, "range error")) << r.failure;
    EXPECT_TRUE(Contains(r.failure, c.culprit)) << r.failure;
    EXPECT_EQ(m.Status(), kSentinel);
  }
}

TEST(CalculInitial, SlotThatHoldsNoTextIsARangeErrorNamingTheSlot) {
  HostModel m;
  MakeSmallModel(m);
  m.Build();
  Variant* slot = m.RecordSlot(QR_OUTPUT_TEXT);
  ClearSlot(slot);
  slot->vt = 9;  // a dispatch pointer: not text
  CallResult r = m.CalculInitial();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.failure, "OutputText[1]")) << r.failure;
  EXPECT_TRUE(Contains(r.failure, "type code 9")) << r.failure;
  slot->vt = 0;
}

TEST(CalculInitial, MissingOrShortPointFileIsAnInputOutputError) {
  struct Case {
    const char* name;
    std::function<void(HostModel&)> change;
    std::vector<const char*> says;
  };
  const std::vector<Case> cases = {
      {"missing", [](HostModel& m) { std::remove(m.file.c_str()); }, {"No such file"}},
      {"no record", [](HostModel& m) { WriteBytes(m.file, {}); }, {"short", "record 1 of 3 is missing"}},
      {"a record short",
       [](HostModel& m) {
         WritePoints(m.file, {m.points[0], m.points[1]});
         std::vector<unsigned char> bytes(2 * 844 + 100, 0);
         auto a = EncodePoint(m.points[0]), b = EncodePoint(m.points[1]);
         std::copy(a.begin(), a.end(), bytes.begin());
         std::copy(b.begin(), b.end(), bytes.begin() + 844);
         WriteBytes(m.file, bytes);
       },
       {"short", "record 3 of 3 is incomplete"}},
#ifdef _WIN32
      // Windows opens no directory as a file.
      {"a directory", [](HostModel& m) { std::remove(m.file.c_str()); std::filesystem::create_directory(m.file); }, {"cannot open"}},
#else
      {"a directory", [](HostModel& m) { std::remove(m.file.c_str()); std::filesystem::create_directory(m.file); }, {"record 1"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostModel m;
    MakeSmallModel(m);
    m.Build();
    c.change(m);
    m.Set<int16_t>(QR_STATUS, kSentinel);
    CallResult r = m.CalculInitial();
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(Contains(r.failure, "input/output error")) << r.failure;
    EXPECT_TRUE(Contains(r.failure, m.file)) << r.failure;
    for (const char* s : c.says) EXPECT_TRUE(Contains(r.failure, s)) << r.failure;
    EXPECT_EQ(m.Status(), kSentinel);
  }
}

TEST(CalculInitial, RewriteKeepsOnlyTheFirstNDataRecords) {
  for (int16_t ndata : {int16_t{0}, int16_t{2}}) {
    SCOPED_TRACE(ndata);
    HostModel m;
    MakeSmallModel(m);
    m.ndata = ndata;
    CallResult r = m.CalculInitial();
    ASSERT_EQ(r.code, 0) << r.failure;
    EXPECT_EQ(FileSize(m.file), 844L * ndata);
  }
}

TEST(CalculInitial, AdjustableAndValuesComeBackAsTheHostWroteThem) {
  HostModel m;
  MakeSmallModel(m);
  m.parameters = {{0.1, 1, "", ""}, {-2.5e-300, 0, "", ""}, {1e300, -1, "", ""}, {3.0, 7, "", ""}};
  m.model = "F1+A1*F1+A2+A3+A4";
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  EXPECT_EQ(m.Adjustable(1), 1);
  EXPECT_EQ(m.Adjustable(2), 0);
  EXPECT_EQ(m.Adjustable(3), -1);
  EXPECT_EQ(m.Adjustable(4), 7);
  EXPECT_EQ(m.Value(1), 0.1);
  EXPECT_EQ(m.Value(2), -2.5e-300);
  EXPECT_EQ(m.Value(3), 1e300);
}

// The name is the host's text: opened by its UTF-8 form on Linux, as the UTF-16 text it is on
// Windows; rewritten in place (nothing else is left beside it) and deleted by Fin.
TEST(CalculInitial, FileNamedInUnicodeIsFoundRewrittenAndDeleted) {
  HostModel m;
  MakeSmallModel(m);
  m.file = m.dir + "/donn\u00e9es \u03b1\u03b2 \U0001F600.pts";
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  EXPECT_EQ(m.FilePoints().size(), 3u);
  ASSERT_EQ(m.CalculFinal().code, 0);
  ASSERT_EQ(m.Status(), 0);
  long entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(std::u8string(m.dir.begin(), m.dir.end()))))
    ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(FileExists(m.file));
}

// A value that is not a number is read without a fault of its own (a signalling one is made
// quiet on reading): an observation is then refused by name (issue 14: it used to flow
// through to statistics that were not numbers), and in the datum that a species-datum point
// searches, which the search overwrites, it is no fault at all.
TEST(CalculInitial, ValuesThatAreNotNumbersAreReadWithoutAFault) {
  const double signalling = std::numeric_limits<double>::signaling_NaN();
  {
    HostModel m;
    MakeSmallModel(m);
    m.points[1].replicate[0][0] = signalling;
    CallResult r = m.CalculInitial();
    EXPECT_EQ(r.code, QUELLAR_RANGE_ERROR) << r.failure;
    EXPECT_NE(r.failure.find("point 2: range error: observation 1 of output 1 is not a number"), std::string::npos)
        << r.failure;
  }
  HostModel m;
  MakeSmallModel(m);
  m.points[2].use = '1';
  m.points[2].data[0] = signalling;
  CallResult r = m.CalculInitial();
  ASSERT_EQ(r.code, 0) << r.failure;
  EXPECT_FALSE(std::isnan(m.FilePoints()[2].data[0]));
}

TEST(CalculInitial, CompletedCallClearsTheMessageOfAFailedOne) {
  HostModel m;
  MakeSmallModel(m);
  m.Build();
  m.Set<int16_t>(QR_NSORTIES, 13);
  CallResult bad = m.CalculInitial();
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.failure, "");
  if (kFailureInfoExported) {
    EXPECT_EQ(bad.info.code, 1);
    EXPECT_EQ(bad.info.entry, QUELLAR_ENTRY_CALCUL_INITIAL);
  }
  m.Set<int16_t>(QR_NSORTIES, 1);
  CallResult good = m.CalculInitial();
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.failure, "");
  if (kFailureInfoExported) {
    EXPECT_EQ(good.info.code, 0);
    EXPECT_EQ(good.info.entry, QUELLAR_ENTRY_NONE);
  }
}

// The context of a failed call as numbers: the host learns the point or the formula without
// reading the message.
TEST(CalculInitial, FailureInfoNamesThePointOrTheFormula) {
  if (!kFailureInfoExported) GTEST_SKIP() << "the Windows DLL does not export Quellar_LastFailureInfo";
  struct Case {
    const char* name;
    const char* model;
    const char* output;
    std::vector<double> data;  // of the second point
    int code, formula, formula_index, point;
  };
  const Case cases[] = {
      {"overflow solving point 2", "F1 + F1^20 - D1*Ln(F1)", "F1", {1e300}, 3, QUELLAR_FORMULA_NONE, 0, 2},
      {"number beyond the reals in output 1", "F1 - D1*Ln(F1)", "A1*1E5000", {1}, 3, QUELLAR_FORMULA_OUTPUT, 1, 0},
  };
  for (const Case& c : cases) {
    HostModel m;
    m.model = c.model;
    m.species = {{"D1", ""}};
    m.parameters = {{1.0, -1, "", ""}};
    m.outputs = {c.output};
    m.points = {Point('Y', {1}, {{1}}), Point('Y', c.data, {{1}})};
    CallResult r = m.CalculInitial();
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.failure;
    EXPECT_EQ(r.info.code, c.code) << c.name;
    EXPECT_EQ(r.info.entry, QUELLAR_ENTRY_CALCUL_INITIAL) << c.name;
    EXPECT_EQ(r.info.formula, c.formula) << c.name;
    EXPECT_EQ(r.info.formula_index, c.formula_index) << c.name;
    EXPECT_EQ(r.info.point, c.point) << c.name;
  }
}

TEST(EntryPoints, NilBlocksAreFailedCalls) {
  HostModel m;
  MakeSmallModel(m);
  m.Build();
  EXPECT_EQ(Calcul_initial(&m.model_slot, nullptr, m.species_block, m.parameter_block), 1);
  EXPECT_TRUE(Contains(Quellar_LastFailure(), "CallRecord")) << Quellar_LastFailure();
  EXPECT_EQ(Changement_parametres(m.record, nullptr), 1);
  EXPECT_EQ(Calcul_final(nullptr, m.parameter_block), 1);
  EXPECT_EQ(Fin(nullptr), 1);
}

TEST(Fin, DeletesThePointFileUnlessStatusIsNonZero) {
  HostModel m;
  MakeSmallModel(m);
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_TRUE(FileExists(m.file));

  m.Set<int16_t>(QR_STATUS, 3);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_TRUE(FileExists(m.file));

  m.Set<int16_t>(QR_STATUS, 0);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(FileExists(m.file));
  // A second Fin finds nothing to delete and still completes.
  EXPECT_EQ(m.Fin().code, 0);
  // Fin writes nothing into the record.
  EXPECT_EQ(m.Status(), 0);
}

// The host's floating-point control words survive every call, completed or failed.
TEST(EntryPoints, HostFloatingPointControlIsTheSameAfterEveryCall) {
  FpControlScope host(kUnusualHostFp);
  HostModel m;
  MakeSmallModel(m);
  m.Build();
  auto call = [](const char* what, int expected, const std::function<int()>& f) {
    FpControl before = ReadFpControl();
    EXPECT_EQ(f(), expected) << what;
    FpControl after = ReadFpControl();
    EXPECT_EQ(after.x87, kUnusualHostFp.x87) << what;
    EXPECT_EQ(after.mxcsr, before.mxcsr) << what;
    EXPECT_EQ(after.mxcsr & 0xFFC0u, kUnusualHostFp.mxcsr & 0xFFC0u) << what;
  };
  call("a completed Calcul_initial", 0, [&] { return m.CalculInitial().code; });
  call("Changement_parametres", 0, [&] { return m.ChangementParametres().code; });
  call("Calcul_final", 0, [&] { return m.CalculFinal().code; });
  m.Set<int16_t>(QR_NAJUSTABLES, 31);
  call("a range error", 1, [&] { return m.CalculInitial().code; });
  m.Set<int16_t>(QR_NAJUSTABLES, 1);
  std::remove(m.file.c_str());
  call("an input/output error", 4, [&] { return m.CalculInitial().code; });
  call("Fin", 0, [&] { return m.Fin().code; });
  call("a failed Fin", 1, [&] { return Fin(nullptr); });
}
