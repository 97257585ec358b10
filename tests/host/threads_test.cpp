// The thread count of the computing entry points: its contract, whole lives of random models
// and data that return the same bytes on 1, 2, 3 and 8 threads, and a host that forks while
// the module's workers wait for the next call.
#include "host/fit_support.h"
#include "host/test_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

// The Windows DLL exports the four entry points and the last failure only: its thread count
// comes from QUELLAR_THREADS alone, and these tests, which set it by call, are for the other hosts.
#if !defined(_WIN32)

namespace qtest {
namespace {

struct ThreadsScope {
  ~ThreadsScope() { Quellar_SetThreads(0); }
};

TEST(ThreadCount, SettingAndDefault) {
  ThreadsScope restore;
  EXPECT_EQ(Quellar_SetThreads(3), 3);
  EXPECT_EQ(Quellar_SetThreads(-1), 3) << "a negative count changes nothing";
  EXPECT_EQ(Quellar_SetThreads(1000), 64);
  EXPECT_EQ(Quellar_SetThreads(1), 1);
  setenv("QUELLAR_THREADS", "5", 1);
  EXPECT_EQ(Quellar_SetThreads(0), 5);
  setenv("QUELLAR_THREADS", "five", 1);
  EXPECT_GE(Quellar_SetThreads(0), 1) << "the processors";
  unsetenv("QUELLAR_THREADS");
}

std::string Bytes(const void* p, size_t n) {
  std::string s;
  char h[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(h, sizeof h, "%02x", static_cast<const unsigned char*>(p)[i]);
    s += h;
  }
  return s;
}

// Everything a host reads after a call: the code, the failure, every number of the record and
// of the parameter block, and the point file's bytes.
void Record(HostModel& m, const CallResult& r, std::ostringstream& out) {
  out << r.code << " " << r.failure << " " << Bytes(&r.info, sizeof r.info) << "\n";
  out << m.Status() << " " << m.AllSolved() << " " << m.Converged() << " " << m.FreedomFit() << " "
      << m.FreedomReplicates() << " ";
  for (double v : {m.ResidualVariance(), m.PureErrorVariance(), m.Determination()}) out << Bytes(&v, sizeof v) << " ";
  for (size_t p = 1; p <= m.parameters.size(); ++p) {
    const double v = m.Value(static_cast<int>(p)), sd = m.SD(static_cast<int>(p));
    out << Bytes(&v, sizeof v) << "/" << Bytes(&sd, sizeof sd) << "/" << m.Adjustable(static_cast<int>(p)) << " ";
  }
  std::ifstream file(m.file, std::ios::binary);
  out << "\n" << std::string(std::istreambuf_iterator<char>(file), {}) << "\n";
}

std::string WholeLife(const std::function<void(HostModel&)>& describe, int threads) {
  Quellar_SetThreads(threads);
  HostModel m;
  describe(m);
  std::ostringstream out;
  CallResult r = m.CalculInitial();
  Record(m, r, out);
  if (r.code != 0) return out.str();
  m.Set<int16_t>(QR_ITERATE, -1);
  for (int i = 0; i < 6 && r.code == 0; ++i) {
    r = m.ChangementParametres();
    Record(m, r, out);
  }
  m.Set<int16_t>(QR_CONVERGED, -1);
  r = m.CalculFinal();
  Record(m, r, out);
  r = m.Fin();
  out << r.code << " " << m.Status();
  return out.str();
}

// A random titration: 1:1 or 1:2 binding, one to three outputs, ordinary points ('Y' and
// 'N'), species-datum points, a point of no kind, a parameter tied to others and one bounded;
// in some lives a term that overflows at one point, so that a call fails there (a term of the
// model text, which fails the point's solve, or of an output, through the point's condition,
// which fails its outputs only), in others an adjustable parameter that no formula reads,
// which makes the step singular (Status 2).
void RandomTitration(HostModel& m, std::mt19937& random, bool fault, bool singular, bool outputFault = false) {
  std::uniform_real_distribution<double> unit(0, 1);
  const bool two = unit(random) < 0.5;
  m.model = std::string("F1 + F2 + A1*F1*F2") + (two ? " + A1*A2*F1*F2^2" : "") +
            (fault ? " + A6*F1^20" : "") + " - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  const double k1 = std::pow(10.0, 2 + 2 * unit(random));
  m.parameters = {Param(k1), Param(two ? 300 + 500 * unit(random) : 1, two ? -1 : 0), Param(0.5 + unit(random)),
                  Param(2 + unit(random), -1, "4"), Param(1, -1, "", "A3*2"), Param(1e-30, 0)};
  if (singular) m.parameters.push_back(Param(5));
  m.outputs = {"A3*F1/D1 + A4*A1*F1*F2/D1"};
  if (unit(random) < 0.5) m.outputs.push_back("A5*F1*F2*A1/D1 + A3*F1/D1");
  if (outputFault) m.outputs.back() += " + A6*P1^20";
  m.conditions = outputFault ? 1 : 0;
  const int nd = 30 + static_cast<int>(50 * unit(random));
  const int faulty = fault || outputFault ? static_cast<int>(nd * unit(random)) : -1;
  for (int k = 0; k < nd; ++k) {
    const double host = 1e-3 * (0.5 + unit(random)), guest = 4e-3 * k / nd + 1e-5;
    std::vector<std::vector<double>> obs;
    for (size_t o = 0; o < m.outputs.size(); ++o) obs.push_back({0.3 + 0.5 * unit(random), 0.3 + 0.5 * unit(random)});
    const double r = unit(random);
    const char use = r < 0.1 ? 'N' : r < 0.15 ? '2' : r < 0.17 ? 'X' : 'Y';
    if (outputFault)
      m.points.push_back(Point(use, {host, guest}, obs, {k == faulty ? 1e300 : 1.5}));
    else
      m.points.push_back(Point(use, {k == faulty ? 1e300 : host, guest}, obs));
  }
  m.relative_tolerance = 1e-9;
  m.damping = unit(random) < 0.5 ? 0 : 0.1;
}

TEST(ThreadCount, RandomLivesGiveTheSameBytesOnEveryCount) {
  ThreadsScope restore;
  std::mt19937 random(1515);
  int failed = 0;
  int outputFailed = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const unsigned seed = static_cast<unsigned>(random());
    const bool fault = trial % 3 == 1, outputFault = trial % 3 == 2, singular = trial % 4 == 3;
    auto describe = [&](HostModel& m) {
      std::mt19937 r(seed);
      RandomTitration(m, r, fault, singular, outputFault);
    };
    const std::string reference = WholeLife(describe, 1);
    failed += reference.rfind("3 ", 0) == 0;
    outputFailed += outputFault && reference.find("in an output formula") != std::string::npos;
    for (int threads : {2, 3, 8}) EXPECT_EQ(WholeLife(describe, threads), reference) << threads << " threads";
  }
  EXPECT_GT(failed, 0) << "some life faults in Calcul_initial";
  EXPECT_GT(outputFailed, 0) << "some life faults in an output";
}

// The workers wait between lives; a child made by fork has none of them. Its lives compute
// what the parent's do, and it ends normally (which ends the workers), whether it computed or
// not. A child that hangs is ended by its alarm and fails the test.
TEST(ForkedHost, ChildComputesAndEndsWithoutTheParentsWorkers) {
#if defined(QUELLAR_UNDER_EMULATOR)
  GTEST_SKIP() << "qemu-i386 itself fails to start a thread in the child of a process with threads";
#endif
  ThreadsScope restore;
  auto describe = [](HostModel& m) {
    std::mt19937 r(2026);
    RandomTitration(m, r, false, false);
  };
  const std::string reference = WholeLife(describe, 4);
  for (bool computes : {true, false}) {
    SCOPED_TRACE(computes ? "a child that computes" : "a child that only ends");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      const bool same = !computes || WholeLife(describe, 4) == reference;
      std::exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's life differs from the parent's";
  }
}

}  // namespace
}  // namespace qtest

#endif  // !_WIN32
