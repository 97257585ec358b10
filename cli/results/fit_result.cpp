/*
 * Turns an engine's final state into per-parameter results for the report. On the module path,
 * CollectParameters reads values and SDs from the ModuleRun and scales each SD to an SE by sqrt(s2
 * / v). On the trust-region path, CollectTrustRegionParameters first scales the engine's
 * covariance by s2 into the fit. It then reads SEs from that covariance's diagonal, or, for a tied
 * parameter, from its tie gradient. Both paths need fit.statistics filled first, and
 * AddConfidenceIntervals runs last because it reads has_se, the observation count and
 * fit.adjustable.
 */
#include "results/fit_result.h"

#include <cmath>
#include <numbers>

#include "results/f_test.h"

namespace qcli {
namespace {

// A value at a bound counts as there within this relative distance (the trust region stops on
// the bound itself, or a rounding away from it).
constexpr double kAtBound = 1e-12;

bool AtBound(double value, double bound) {
  // The tolerance is relative: a bound of 5 accepts |value - 5| <= 5e-12. An infinite bound never
  // matches. The 1e-300 floor makes a bound of 0 accept only a value within about 1e-312 of it.
  return std::isfinite(bound) && std::fabs(value - bound) <= kAtBound * std::max(std::fabs(bound), 1e-300);
}

// The decimal logarithm of a positive value, with the SE of the value carried over.
void Log10Of(ParameterResult& r) {
  // The negated test also rejects NaN, so a zero, negative or NaN value leaves has_log10 false.
  if (!(r.value > 0)) return;
  r.has_log10 = true;
  r.log10_value = std::log10(r.value);
  // First-order propagation, d log10 x = dx / (x ln 10). For example, value 100 with SE 2 gives 2
  // / 230.26 ≈ 0.0087.
  if (r.has_se) r.log10_se = r.se / (r.value * std::numbers::ln10);
}

// s^2 (J^T W J)^-1 of the values and its correlations, over the adjustable parameters.
void ScaleCovariance(const TrustRegionResult& engine, size_t n, FitResult& fit) {
  // Without a covariance, both matrices stay empty, and the caller reads that as "no standard
  // errors".
  if (engine.covariance.empty()) return;
  const double s2 = fit.statistics.s2;
  // Appends, so fit.covariance is expected to be empty on entry.
  for (double c : engine.covariance) fit.covariance.push_back(s2 * c);
  fit.correlation.assign(n * n, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      // The correlation is taken from the unscaled matrix because s2 cancels. For example, c_ii =
      // 4, c_jj = 9 and c_ij = 3 give 3 / 6 = 0.5. A zero variance gives 0 instead of dividing by
      // zero.
      const double d = std::sqrt(engine.covariance[i * n + i] * engine.covariance[j * n + j]);
      fit.correlation[i * n + j] = d > 0 ? engine.covariance[i * n + j] / d : 0.0;
    }
}

// The variance g^T C g of a tied parameter whose gradient by the adjustable values is g.
double TiedVariance(const std::vector<double>& g, const std::vector<double>& covariance) {
  // g must hold one entry per adjustable parameter, matching the n x n layout of the
  // already-scaled covariance.
  const size_t n = g.size();
  double v = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) v += g[i] * covariance[i * n + j] * g[j];
  return v;
}

}  // namespace

std::string ParameterResult::Flags() const {
  std::string f;
  auto add = [&](const char* s) { f += (f.empty() ? "" : ", ") + std::string(s); };
  if (fixed) add("fixed");
  if (tied) add("tied");
  if (at_minimum) add("at minimum");
  if (at_maximum) add("at maximum");
  // With no flag set, the text is "adjusted". Tied alone gives "tied".
  if (f.empty()) f = "adjusted";
  return f;
}

std::vector<ParameterResult> CollectParameters(const ModuleRun& run, const ModelFile& model,
                                               const FitStatistics& statistics, bool have_sd) {
  std::vector<ParameterResult> out;
  // p is the 1-based A-index that ModuleRun's accessors take.
  for (int p = 1; p <= static_cast<int>(model.parameters.size()); ++p) {
    const ParameterSpec& ps = model.parameters[static_cast<size_t>(p - 1)];
    ParameterResult r;
    r.label = ps.label;
    r.index = p;
    r.value = run.Value(p);
    r.fixed = !ps.adjustable && ps.equal_to.empty();
    r.tied = !ps.equal_to.empty();
    // An adjustable spec that the run no longer adjusts is reported at maximum. This path never
    // sets at_minimum.
    r.at_maximum = ps.adjustable && !run.Adjustable(p);
    r.log10 = ps.log10;
    r.has_sd = have_sd && run.Adjustable(p);
    if (r.has_sd) {
      r.sd = run.SD(p);
      r.relative_sd = r.value != 0 ? std::fabs(r.sd / r.value) : 0;
      r.has_se = true;
      // For example, SD 0.1, s2 4 and v 1 give SE 0.2. A variance factor of 0 or less gives SE 0
      // while has_se stays true.
      r.se = statistics.variance_factor > 0 ? r.sd * std::sqrt(statistics.s2 / statistics.variance_factor) : 0;
    }
    Log10Of(r);
    out.push_back(r);
  }
  return out;
}

std::vector<ParameterResult> CollectTrustRegionParameters(const ModelFile& model, const ParameterMap& map,
                                                          const TrustRegionResult& engine, FitResult& fit) {
  const size_t n = map.size();
  fit.adjusted = map.index;
  ScaleCovariance(engine, n, fit);
  // SEs need both the scaled covariance and a positive s2. Otherwise every parameter keeps has_se
  // false.
  const bool have_se = !fit.covariance.empty() && fit.statistics.s2 > 0;
  std::vector<ParameterResult> out;
  for (size_t p = 0; p < model.parameters.size(); ++p) {
    const ParameterSpec& ps = model.parameters[p];
    ParameterResult r;
    r.label = ps.label;
    r.index = static_cast<int>(p + 1);
    r.value = engine.values[p];
    r.fixed = !ps.adjustable && ps.equal_to.empty();
    r.tied = !ps.equal_to.empty();
    r.log10 = ps.log10;
    r.at_minimum = ps.adjustable && AtBound(r.value, ps.lower);
    r.at_maximum = ps.adjustable && AtBound(r.value, ps.upper);
    Log10Of(r);
    // Looks up the covariance row whose A-index is p. A parameter not in the map gets no SE here.
    for (size_t i = 0; i < n && have_se; ++i) {
      if (map.index[i] != p) continue;
      r.has_se = true;
      r.se = std::sqrt(fit.covariance[i * n + i]);
      // Recomputed because Log10Of ran before the SE was known.
      if (r.has_log10) r.log10_se = r.se / (r.value * std::numbers::ln10);
    }
    // A tied parameter's SE comes from its gradient g^T C g, replacing any diagonal SE found
    // above.
    if (have_se && r.tied && !engine.tie_gradients[p].empty()) {
      r.has_se = true;
      r.se = std::sqrt(TiedVariance(engine.tie_gradients[p], fit.covariance));
      if (r.has_log10) r.log10_se = r.se / (r.value * std::numbers::ln10);
    }
    out.push_back(r);
  }
  return out;
}

void AddConfidenceIntervals(FitResult& fit) {
  // For example, 20 observations and 3 adjustable parameters give 17.
  fit.degrees_of_freedom = fit.statistics.observations - fit.adjustable;
  // This is NaN for fewer than 1 degree of freedom, so every has_ci below turns false.
  fit.t_quantile = StudentTQuantile(0.975, fit.degrees_of_freedom);
  for (ParameterResult& p : fit.parameters) {
    // p.index is 1-based, and fit.model must be set.
    p.constant = fit.model->parameters[static_cast<size_t>(p.index - 1)].constant;
    p.has_ci = p.has_se && std::isfinite(fit.t_quantile);
    if (!p.has_ci) continue;
    // For example, value 5, SE 0.2 and t 2.11 give the interval 4.578 to 5.422.
    p.ci_low = p.value - fit.t_quantile * p.se;
    p.ci_high = p.value + fit.t_quantile * p.se;
  }
}

}  // namespace qcli
