// Runs the module's whole life (Calcul_initial .. Fin, as bench/module_host.h drives it) on one
// of the 600-point benchmark data sets, a given number of times on a given thread count, and
// prints what it took: the tool to run under `valgrind --tool=callgrind` for repeatable
// instruction counts of the one-thread path.
//
//   quellar_module_life SET [THREADS [REPEATS]]      (SET: 1, 2 or 3; THREADS default 1)
//   quellar_module_life --counts                     (counting build: see below)
//
// --counts, in a build with QUELLAR_COUNT_EVALUATIONS, runs one life of each set on one thread
// and prints as JSON, per set and per formula of its model (named as bench/native_formulas.h
// names them: FDer1, SDer12, Res1 ...), how many times the module evaluated it and how many
// evaluations the solver left out because nothing read their values: the counts that the
// single-thread floor multiplies by the native time of each formula.
#include "module_host.h"
#include "compiled_formulas.h"
#include "native_formulas.h"
#include "symbolic/compil.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <time.h>

namespace {

using namespace qbench;

#ifdef QUELLAR_COUNT_EVALUATIONS
std::string NameOf(const NativeFormula& f) {
  const char* role = f.role == Role::Der    ? "Der"
                     : f.role == Role::FDer ? "FDer"
                     : f.role == Role::Tot  ? "Tot"
                     : f.role == Role::SDer ? "SDer"
                                            : "Res";
  return role + std::to_string(f.index) + (f.role == Role::SDer ? std::to_string(f.by) : "");
}
#endif

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

int PrintCounts() {
#ifndef QUELLAR_COUNT_EVALUATIONS
  std::fprintf(stderr, "quellar_module_life: --counts needs a build with -DQUELLAR_COUNT_EVALUATIONS=ON\n");
  return 2;
#else
  Quellar_SetThreads(1);
  std::printf("{");
  bool firstSet = true;
  for (Set set : kSets) {
    const SetData data = ReadSet(set, SetPath(QUELLAR_SOURCE_DIR, set));
    qtest::HostModel h;
    DescribeForModule(set, data, h);
    std::string counts;
    const ModuleFit fit = RunModuleFit(h, 100, [&] {
      for (const NativeFormula& f : NativeFormulas(static_cast<int>(set))) {
        const quellar::EvaluationCount c = quellar::EvaluationsOf(CompiledOf(f));
        counts += (counts.empty() ? "" : ", ") + std::string("\"") + NameOf(f) + "\": [" +
                  std::to_string(c.evaluated) + ", " + std::to_string(c.skipped) + "]";
      }
    });
    if (fit.code != 0) {
      std::fprintf(stderr, "quellar_module_life: %s\n", fit.failure.c_str());
      return 1;
    }
    std::printf("%s\n  \"%s\": {%s}", firstSet ? "" : ",", ShapeOf(set).name, counts.c_str());
    firstSet = false;
  }
  std::printf("\n}\n");
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quellar_module_life SET [THREADS [REPEATS]] | --counts\n");
    return 2;
  }
  try {
    if (std::strcmp(argv[1], "--counts") == 0) return PrintCounts();
    const int number = std::atoi(argv[1]);
    if (number < 1 || number > 3) {
      std::fprintf(stderr, "quellar_module_life: SET is 1, 2 or 3\n");
      return 2;
    }
    const Set set = static_cast<Set>(number);
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    const SetData data = ReadSet(set, SetPath(QUELLAR_SOURCE_DIR, set));
    Quellar_SetThreads(threads);
    qtest::HostModel h;
    DescribeForModule(set, data, h);
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ProcessCpuMs();
      const ModuleFit fit = RunModuleFit(h);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      const double cpu = ProcessCpuMs() - cpuStart;
      if (fit.code != 0) {
        std::fprintf(stderr, "quellar_module_life: %s\n", fit.failure.c_str());
        return 1;
      }
      std::printf("%s: %d iterations, converged %d, %.2f ms (%.2f ms of processor time) on %d threads\n",
                  ShapeOf(set).name, fit.iterations, fit.converged ? 1 : 0, took.count(), cpu, Quellar_SetThreads(-1));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quellar_module_life: %s\n", e.what());
    return 1;
  }
  return 0;
}
