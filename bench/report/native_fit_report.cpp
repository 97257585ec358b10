// Prints the native fits of the three 600-point benchmark data sets as JSON: per set the values
// and standard errors of every parameter, the residual sum, the iterations (accepted steps),
// the passes over every point, the Newton steps and what ended the fit.
//
//   quellar_native_fit [SOURCE_DIR]      (default: the source tree it was built from)
#include "native_fit.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  using namespace qbench;
  const std::string source = argc > 1 ? argv[1] : QUELLAR_SOURCE_DIR;
  try {
    std::printf("{\n");
    bool first = true;
    for (Set set : kSets) {
      const SetShape& shape = ShapeOf(set);
      const NativeFitResult r = FitNative(set, ReadSet(set, SetPath(source, set)));
      std::printf(
          "%s \"%s\": {\"converged\": %s, \"stop\": \"%s\", \"iterations\": %d, \"evaluations\": %d, "
          "\"newton_steps\": %ld, \"observations\": %d, \"residual_sum\": %.19Lg,\n  \"parameters\": [",
          first ? "" : ",\n", shape.name, r.converged ? "true" : "false", r.stop, r.iterations, r.evaluations,
          r.newton_steps, r.observations, r.residual_sum);
      for (size_t p = 0; p < r.values.size(); ++p)
        std::printf("%s\n   {\"label\": \"%s\", \"adjustable\": %s, \"value\": %.19Lg, \"se\": %.19Lg}", p ? "," : "",
                    shape.labels[p].c_str(), shape.adjustable[p] ? "true" : "false", r.values[p], r.se[p]);
      std::printf("]}");
      first = false;
    }
    std::printf("\n}\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quellar_native_fit: %s\n", e.what());
    return 1;
  }
  return 0;
}
