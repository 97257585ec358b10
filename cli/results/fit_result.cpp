#include "results/fit_result.h"

#include <cmath>

namespace qcli {

std::string ParameterResult::Flags() const {
  std::string f;
  auto add = [&](const char* s) { f += (f.empty() ? "" : ", ") + std::string(s); };
  if (fixed) add("fixed");
  if (tied) add("tied");
  if (at_maximum) add("at maximum");
  if (f.empty()) f = "adjusted";
  return f;
}

std::vector<ParameterResult> CollectParameters(const ModuleRun& run, const ModelFile& model,
                                               const FitStatistics& statistics, bool have_sd) {
  std::vector<ParameterResult> out;
  for (int p = 1; p <= static_cast<int>(model.parameters.size()); ++p) {
    const ParameterSpec& ps = model.parameters[static_cast<size_t>(p - 1)];
    ParameterResult r;
    r.label = ps.label;
    r.index = p;
    r.value = run.Value(p);
    r.fixed = !ps.adjustable && ps.equal_to.empty();
    r.tied = !ps.equal_to.empty();
    r.at_maximum = ps.adjustable && !run.Adjustable(p);
    r.has_sd = have_sd && run.Adjustable(p);
    if (r.has_sd) {
      r.sd = run.SD(p);
      r.relative_sd = r.value != 0 ? std::fabs(r.sd / r.value) : 0;
      r.se = statistics.variance_factor > 0 ? r.sd * std::sqrt(statistics.s2 / statistics.variance_factor) : 0;
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace qcli
