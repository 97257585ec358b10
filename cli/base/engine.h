// The two fit engines of quellar. The trust region (the default) fits on the module's model
// primitives (include/quellar_model.h) with Ceres Solver; the module's engine is its own damped
// Gauss-Newton iteration through the four entry points, exactly as a host of the module runs it.
#pragma once

#include <string_view>

namespace qcli {

enum class Engine { kTrustRegion, kModule };

// The name on the command line and in the reports: "trust-region" or "module".
constexpr std::string_view EngineName(Engine engine) {
  return engine == Engine::kModule ? "module" : "trust-region";
}

}  // namespace qcli
