// The numbers of whole fits, on every build, against those the 64-bit Linux build recorded
// (tests/data/interface/recorded_fits.txt): bit for bit on that build; on the others (the
// Windows build, whose e^x and b^e are the module's own, and the 32-bit Linux build under
// qemu-i386, whose x87 functions the emulator computes) every number within the stated bound
// of the recorded one and everything else (codes, Status, flags, iterations) the same.
//
// QUELLAR_WRITE_RECORDED_FITS=1 records the file anew (on the 64-bit Linux build only, and
// only for a change meant to alter results).
#include "host/fit_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qtest {
namespace {

// The largest relative difference from the recorded numbers that a build other than the
// recording one may show.
constexpr double kRelativeBound = 1e-12;

#if defined(__linux__) && defined(__x86_64__)
constexpr bool kRecordingBuild = true;
#else
constexpr bool kRecordingBuild = false;
#endif

// One line per returned item: "<case> <call> <field> <value>", a number as the hex bits
// of its double after "x", anything else as text.
class Trace {
 public:
  explicit Trace(std::string name) : name_(std::move(name)) {}
  void Call(const std::string& call) { call_ = call; }
  void Text(const std::string& field, const std::string& value) { lines_.push_back(Head(field) + "=" + value); }
  void Number(const std::string& field, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char hex[24];
    std::snprintf(hex, sizeof hex, "x%016llx", static_cast<unsigned long long>(bits));
    lines_.push_back(Head(field) + hex);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::string Head(const std::string& field) const { return name_ + " " + call_ + " " + field + " "; }
  std::string name_, call_;
  std::vector<std::string> lines_;
};

// What the host sees after a call.
void Look(HostModel& m, Trace& t, int code, int parameters, bool with_file) {
  t.Text("code", std::to_string(code));
  t.Text("status", std::to_string(m.Status()));
  t.Text("flags", std::to_string(m.AllSolved()) + "," + std::to_string(m.Converged()) + "," +
                      std::to_string(m.FreedomFit()) + "," + std::to_string(m.FreedomReplicates()));
  t.Number("residual", m.ResidualVariance());
  t.Number("pure", m.PureErrorVariance());
  t.Number("determination", m.Determination());
  for (int p = 1; p <= parameters; ++p) {
    t.Number("value" + std::to_string(p), m.Value(p));
    t.Number("sd" + std::to_string(p), m.SD(p));
  }
  if (!with_file) return;
  const std::vector<PointRecord> points = m.FilePoints();
  for (size_t k = 0; k < points.size(); ++k) {
    t.Text("solved" + std::to_string(k + 1), std::to_string(points[k].solved));
    for (int o = 0; o < 3; ++o) t.Number("computed" + std::to_string(k + 1) + "." + std::to_string(o + 1), points[k].computed[o]);
  }
}

// A whole fit as a host runs it, traced after every call.
void Fit(HostModel& m, Trace& t, int limit) {
  const int parameters = static_cast<int>(m.parameters.size());
  t.Call("initial");
  CallResult r = m.CalculInitial();
  Look(m, t, r.code, parameters, true);
  t.Text("model", m.ModelText());
  for (size_t o = 1; o <= m.outputs.size(); ++o) t.Text("output" + std::to_string(o), m.OutputText(static_cast<int>(o)));
  if (r.code != 0 || m.Status() != 0) return;
  m.Set<int16_t>(QR_ITERATE, -1);
  for (int i = 1; i <= limit; ++i) {
    t.Call("change" + std::to_string(i));
    r = m.ChangementParametres();
    Look(m, t, r.code, parameters, false);
    if (r.code != 0 || m.Status() != 0 || m.Converged() != 0) break;
  }
  t.Call("final");
  r = m.CalculFinal();
  Look(m, t, r.code, parameters, true);
  m.Fin();
}

// 1:1 binding followed by a shift: logarithms and products.
void OneToOne(HostModel& m) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(300), Param(7.0), Param(8.1)};
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1"};
  for (int k = 1; k <= 60; ++k) {
    const double g = 0.0002 + 0.0008 * k;
    const double y = 7.2 + 1.25 * g / (g + 0.0015) + 0.002 * std::sin(3.7 * k);
    m.points.push_back(Point('Y', {0.001, g}, {{y, y + 0.003 * std::cos(1.3 * k)}}));
  }
  m.weight_exponent = 0;
  m.solve_tolerance = 1e-13;
  m.relative_tolerance = 1e-12;
}

// 1:2 binding followed by three absorbances, with weights from a fractional power of the
// means (the power function).
void OneToTwo(HostModel& m) {
  m.model = "F1 + F2 + A1*F1*F2 + A1*A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(3000), Param(800), Param(1000), Param(4500), Param(11000), Param(350), Param(2200), Param(7000)};
  m.outputs = {"A3*F1 + A4*A1*F1*F2 + A5*A1*A2*F1*F2^2", "A6*F1 + A7*A1*F1*F2 + A8*A1*A2*F1*F2^2"};
  for (int k = 1; k <= 40; ++k) {
    const double g = 1e-5 + 2e-4 * k;
    const double s = g / (g + 2.5e-4);
    m.points.push_back(Point('Y', {2e-4, g},
                             {{0.2 + 0.9 * s + 0.001 * std::sin(k), 0.21 + 0.9 * s}, {0.07 + 1.3 * s * s + 0.001 * std::cos(k)}}));
  }
  m.weight_exponent = 1.5;
  m.solve_tolerance = 1e-13;
  m.relative_tolerance = 1e-12;
}

// Binding at four temperatures (a condition), the constant by van 't Hoff's law about
// 298.15 K: the
// exponential in the model text, its derivatives, a tied and a bounded parameter, weights
// from the square of the means.
void VanTHoff(HostModel& m) {
  m.model = "F1 + F2 + Exp(A1 + A2*(1/P1 - 0.003354))*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(8.3), Param(4000.0), Param(7.0), Param(8.6, -1, "9.5"), Param(0, 0, "", "A4 + 0.25")};
  m.conditions = 1;
  m.outputs = {"A3*F1/D1 + A4*Exp(A1 + A2*(1/P1 - 0.003354))*F1*F2/D1", "A5*F2/D2"};
  const double temperatures[] = {288.15, 298.15, 308.15, 318.15};
  for (double T : temperatures) {
    const double K = std::exp(-6.0 + 4300.0 / T);
    for (int k = 1; k <= 12; ++k) {
      const double g = 0.0003 * k;
      const double f = K * g / (1 + K * g);
      m.points.push_back(Point('Y', {0.002, g}, {{7.0 + 1.6 * f + 0.002 * std::sin(k * T)}, {8.85 - 0.1 * f}}, {T}));
    }
  }
  m.weight_exponent = 2;
  m.solve_tolerance = 1e-13;
  m.relative_tolerance = 1e-12;
}

// Observations simulated by the module itself at the true values, with a fixed scatter, so
// that the fit finds a well-defined minimum near them.
void Simulate(void (*describe)(HostModel&), const std::vector<double>& truth, HostModel& m) {
  HostModel sim;
  describe(sim);
  for (size_t p = 0; p < truth.size(); ++p) sim.parameters[p].value = truth[p];
  ASSERT_EQ(sim.CalculInitial().code, 0);
  const std::vector<PointRecord> computed = sim.FilePoints();
  sim.Fin();
  describe(m);
  for (size_t k = 0; k < m.points.size(); ++k)
    for (size_t o = 0; o < m.outputs.size(); ++o)
      for (int r = 0; r < m.points[k].count[o]; ++r)
        m.points[k].replicate[o][r] = computed[k].computed[o] * (1 + 0.002 * std::sin(1.7 * static_cast<double>(k * 7 + o * 3 + r)));
}

std::vector<std::string> RunFits() {
  std::vector<std::string> lines;
  struct Case {
    const char* name;
    void (*describe)(HostModel&);
    std::vector<double> truth;
  };
  const Case cases[] = {{"one-to-one", OneToOne, {850, 7.2, 8.45}},
                        {"one-to-two", OneToTwo, {4000, 600, 1200, 5200, 9800, 300, 2500, 6200}},
                        {"van-t-hoff", VanTHoff, {8.42, 4300.0, 7.05, 8.7, 0}}};
  for (const Case& c : cases) {
    HostModel m;
    Simulate(c.describe, c.truth, m);
    Trace t(c.name);
    Fit(m, t, 30);
    lines.insert(lines.end(), t.lines().begin(), t.lines().end());
  }
  return lines;
}

std::string RecordedPath() { return QUELLAR_SOURCE_DIR "/tests/data/interface/recorded_fits.txt"; }

double FromBits(const std::string& hex) {
  const uint64_t bits = std::strtoull(hex.c_str() + 1, nullptr, 16);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

TEST(RecordedFits, NumbersAreThoseOfTheLinuxBuild) {
  const std::vector<std::string> got = RunFits();
  if (const char* w = std::getenv("QUELLAR_WRITE_RECORDED_FITS"); w != nullptr && std::string(w) == "1") {
    if (!kRecordingBuild) GTEST_SKIP() << "only the 64-bit Linux build records the fits";
    std::filesystem::create_directories(std::filesystem::path(RecordedPath()).parent_path());
    std::ofstream out(RecordedPath(), std::ios::binary);
    for (const std::string& line : got) out << line << "\n";
    GTEST_SKIP() << "wrote " << RecordedPath();
  }
  std::ifstream in(RecordedPath(), std::ios::binary);
  ASSERT_TRUE(in) << "no recorded fits " << RecordedPath();
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) want.push_back(line);
  ASSERT_EQ(got.size(), want.size()) << "a different number of calls or fields";
  long numbers = 0, exact = 0;
  double worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t cut = want[i].rfind(' ');
    ASSERT_EQ(got[i].substr(0, cut + 1), want[i].substr(0, cut + 1)) << "line " << i + 1;
    const std::string a = got[i].substr(cut + 1), b = want[i].substr(cut + 1);
    if (b.empty() || b[0] != 'x') {
      ASSERT_EQ(a, b) << want[i];
      continue;
    }
    ++numbers;
    if (a == b) {
      ++exact;
      continue;
    }
    ASSERT_FALSE(kRecordingBuild) << "the recording build differs: " << got[i] << " against " << want[i];
    const double x = FromBits(a), y = FromBits(b);
    const double relative = std::fabs(x - y) / std::max(std::fabs(y), 1e-300);
    worst = std::max(worst, relative);
    EXPECT_LE(relative, kRelativeBound) << got[i] << " against " << want[i];
  }
  RecordProperty("numbers", std::to_string(numbers));
  RecordProperty("exact", std::to_string(exact));
  std::printf("%ld numbers, %ld bit for bit, largest relative difference %.3g\n", numbers, exact, worst);
}

}  // namespace qtest
