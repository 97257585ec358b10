// Runs the module's whole life (Calcul_initial .. Fin, as bench/module_host.h drives it) on one
// of the 600-point benchmark data sets, a given number of times on a given thread count, and
// prints what it took: the tool to run under `valgrind --tool=callgrind` for repeatable
// instruction counts of the one-thread path.
//
//   quellar_module_life SET [THREADS [REPEATS]]      (SET: 1, 2 or 3; THREADS default 1)
#include "module_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
  using namespace qbench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: quellar_module_life SET [THREADS [REPEATS]]\n");
    return 2;
  }
  const int number = std::atoi(argv[1]);
  if (number < 1 || number > 3) {
    std::fprintf(stderr, "quellar_module_life: SET is 1, 2 or 3\n");
    return 2;
  }
  const Set set = static_cast<Set>(number);
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
  try {
    const SetData data = ReadSet(set, SetPath(QUELLAR_SOURCE_DIR, set));
    Quellar_SetThreads(threads);
    qtest::HostModel h;
    DescribeForModule(set, data, h);
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const ModuleFit fit = RunModuleFit(h);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (fit.code != 0) {
        std::fprintf(stderr, "quellar_module_life: %s\n", fit.failure.c_str());
        return 1;
      }
      std::printf("%s: %d iterations, converged %d, %.2f ms on %d threads\n", ShapeOf(set).name, fit.iterations,
                  fit.converged ? 1 : 0, took.count(), Quellar_SetThreads(-1));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quellar_module_life: %s\n", e.what());
    return 1;
  }
  return 0;
}
