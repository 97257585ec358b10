// The exported functions as hosts call them from more than one thread, and the library as it
// loads under a host's floating-point control.
#include "host/fit_support.h"
#include "host/host_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qtest {
namespace {

namespace fs = std::filesystem;

// A 1:1 titration whose constant and output differ by `variant`, so that two threads working
// on two of them would mix their results if the calls ran into each other. Variant 2 names
// a parameter the model lacks: a formula error in Status.
void Titration(HostModel& m, int variant) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(100.0 * (variant + 1)), Param(7.0), Param(8.0 + variant)};
  m.outputs = {variant == 2 ? "A2*F1/D1 + A4" : "A2*F1/D1 + A3*A1*F1*F2/D1"};
  for (int k = 1; k <= 20; ++k) m.points.push_back(Point('Y', {0.004, 0.0005 * k * (variant + 1)}, {{7.2 + 0.05 * k}}));
}

// What the host sees after each of `calls` Calcul_initial of the titration `variant`, made
// by one HostModel; a call with a nil block in between fails and must leave its own failure
// text to its own thread.
std::vector<std::string> Views(int variant, int calls) {
  HostModel m;
  Titration(m, variant);
  std::vector<std::string> views;
  for (int i = 0; i < calls; ++i) {
    CallResult r = m.CalculInitial();
    views.push_back(HostView(m, r));
    const int failed = Calcul_final(m.record, nullptr);
    views.push_back(std::to_string(failed) + " " + Quellar_LastFailure());
  }
  return views;
}

TEST(ConcurrentHosts, CallsFromTwoThreadsGiveWhatSequentialCallsGive) {
  constexpr int kCalls = 25;
  std::vector<std::vector<std::string>> sequential;
  for (int variant = 0; variant < 3; ++variant) sequential.push_back(Views(variant, kCalls));
  ASSERT_NE(sequential[0], sequential[1]);

  std::vector<std::vector<std::string>> concurrent(3);
  std::latch start(3);
  std::vector<std::thread> hosts;
  for (int variant = 0; variant < 3; ++variant)
    hosts.emplace_back([&, variant] {
      start.arrive_and_wait();
      concurrent[static_cast<size_t>(variant)] = Views(variant, kCalls);
    });
  for (std::thread& t : hosts) t.join();
  for (size_t variant = 0; variant < 3; ++variant) {
    ASSERT_EQ(concurrent[variant].size(), sequential[variant].size());
    for (size_t i = 0; i < sequential[variant].size(); ++i)
      ExpectSameView(concurrent[variant][i], sequential[variant][i],
                     "variant " + std::to_string(variant) + ", view " + std::to_string(i));
  }
}

// ---- loading under a directed rounding mode ------------------------------------------------

// A model whose outputs read the logarithms of the module's guards closely enough that the
// last bit of an 80-bit logarithm shows: Ln of 0 (that of the threshold of zero) less its
// value, and Log10 of 10 (ln 10 over ln 10) less 1, each scaled up; and Log10 of 0.
void GuardedLogarithms(HostModel& m) {
  m.model = "F1 - D1*Ln(F1)";
  m.species = {{"D1", ""}};
  m.parameters = {Param(3.0)};
  m.conditions = 2;
  m.outputs = {"(Ln(P1) + 460.517018598809136804)*1E20", "(Log10(P2) - 1)*1E20", "Log10(P1)*A1"};
  m.nuplets = {1, 1, 1};
  for (int k = 1; k <= 3; ++k) m.points.push_back(Point('Y', {0.7 * k}, {{1}, {1}, {1}}, {0.0, 10.0}));
}

// A copy of the library in `dir` under `name` (and the library's extension), so that the
// system loads it afresh.
std::string CopyOfLibrary(const fs::path& dir, const std::string& name) {
  const fs::path path = dir / (name + fs::path(LibraryPath()).extension().string());
  fs::copy_file(LibraryPath(), path, fs::copy_options::overwrite_existing);
  return path.string();
}

std::string ViewThrough(const LoadedLibrary& library) {
  HostModel m;
  m.entries = library.entries();
  GuardedLogarithms(m);
  CallResult r = m.CalculInitial();
  const std::string view = HostView(m, r);
  m.Fin();  // the copy releases the model's formulas before it is unloaded
  return view;
}

TEST(LoadedLibrary, ComputesAsANormalLoadWhateverTheHostsRoundingAtLoad) {
  HostModel scratch;
  const fs::path dir = scratch.dir;
  LoadedLibrary normal(CopyOfLibrary(dir, "normal"));
  const std::string want = ViewThrough(normal);
  ASSERT_NE(want.find("code 0 "), std::string::npos) << want;
  // x87 control: every exception masked, 64-bit precision, and rounding toward zero, down
  // and up.
  for (uint16_t control : {uint16_t{0x0C7F}, uint16_t{0x047F}, uint16_t{0x087F}}) {
    SCOPED_TRACE(control);
    const std::string path = CopyOfLibrary(dir, "directed-" + std::to_string(control));
    std::optional<LoadedLibrary> directed;
    {
      FpControlScope host(FpControl{control, 0x1F80});
      directed.emplace(path);
    }
    ExpectSameView(ViewThrough(*directed), want, "loaded under x87 control " + std::to_string(control));
  }
}

}  // namespace
}  // namespace qtest
