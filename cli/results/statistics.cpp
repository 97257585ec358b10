#include "results/statistics.h"

#include <cmath>

#include "read/weights.h"
#include "results/f_test.h"

namespace qcli {
namespace {

// The module's threshold of zero.
constexpr long double kTiny = 1e-200L;

PointStatistics OfPoint(const Point& p, size_t outputs, double weight_exponent) {
  PointStatistics at{};
  for (size_t o = 0; o < outputs; ++o) {
    OutputStatistics& s = at[o];
    s.count = p.count[o];
    s.mean = ReplicateMean(p, o);
    s.weight = ObservationWeight(p, o, weight_exponent);
    if (s.count > 0) s.residual = static_cast<double>(s.mean) - p.computed[o];
    for (size_t r = 0; r < static_cast<size_t>(s.count); ++r) s.deviations[r] = p.obs[o][r] - p.computed[o];
  }
  return at;
}

// The module's variance factor over the final points: the geometric mean, over the observed
// outputs of the Y points whose mean m and mean square deviation q exceed 1e-200, of q / m^e.
// Summed output by output, point by point, as the module sums it.
double VarianceFactor(const std::vector<Point>& points, const FitStatistics& f, size_t outputs,
                      double weight_exponent) {
  long double s1 = 0, s2 = 0;
  int c = 0;
  for (size_t o = 0; o < outputs; ++o) {
    for (size_t k = 0; k < points.size(); ++k) {
      const Point& p = points[k];
      if (p.use != 'Y') continue;
      const long double mean = f.points[k][o].mean;
      if (!(mean > kTiny)) continue;
      long double sum = 0;
      for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r) {
        long double d = static_cast<long double>(p.computed[o]) - p.obs[o][r];
        sum += d * d;
      }
      long double mean_square = sum / p.count[o];
      if (!(mean_square > kTiny)) continue;
      s1 += std::log(mean_square);
      s2 += std::log(mean);
      ++c;
    }
  }
  if (c < 1) return 1;
  return static_cast<double>(std::exp((s1 - weight_exponent * s2) / c));
}

// The sums over the observations of the Y points: the weighted sum of squares about the
// computed values, the pure error about the replicate means and the lack of fit of the
// computed values to the means; s2 and the F test from them.
void FitSums(const std::vector<Point>& points, FitStatistics& f, size_t outputs, int adjustable) {
  long double pure = 0, lof = 0, weights = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    if (p.use != 'Y') continue;
    for (size_t o = 0; o < outputs; ++o) {
      const OutputStatistics& s = f.points[k][o];
      const int n = s.count;
      if (n == 0) continue;
      const long double m = s.mean, w = s.weight;
      f.observations += n;
      f.observed_pairs += 1;
      for (size_t r = 0; r < static_cast<size_t>(n); ++r) {
        long double d = p.obs[o][r] - static_cast<long double>(p.computed[o]);
        f.weighted_ss += w * d * d;
        weights += w;
        long double e = p.obs[o][r] - m;
        pure += w * e * e;
      }
      long double l = static_cast<long double>(p.computed[o]) - m;
      lof += w * n * l * l;
    }
  }
  f.residual_mean_square = weights > kTiny ? static_cast<double>(f.weighted_ss / weights) : 0;
  const int freedom = f.observations - adjustable;
  f.s2 = freedom > 0 ? static_cast<double>(f.weighted_ss / freedom) : 0;
  f.pure_error_df = f.observations - f.observed_pairs;
  f.lack_of_fit_df = f.observed_pairs - adjustable;
  f.pure_error_ss = static_cast<double>(pure);
  f.lack_of_fit_ss = static_cast<double>(lof);
  if (f.pure_error_df > 0 && f.lack_of_fit_df > 0 && pure > 0) {
    f.lack_of_fit = true;
    f.f_ratio = static_cast<double>((lof / f.lack_of_fit_df) / (pure / f.pure_error_df));
    f.f_probability = FProbability(f.f_ratio, f.lack_of_fit_df, f.pure_error_df);
  }
}

// The determination index: the lack of fit of the computed values to the replicate means against
// their spread about the grand mean of each output (over the observations of every point).
double Determination(const std::vector<Point>& points, const FitStatistics& f, size_t outputs) {
  long double a = 0, b = 0;
  for (size_t o = 0; o < outputs; ++o) {
    long double total = 0;
    int count = 0;
    for (const Point& p : points)
      for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r) total += p.obs[o][r], ++count;
    const long double grand = count > 0 ? total / count : 0;
    for (size_t k = 0; k < points.size(); ++k) {
      const OutputStatistics& s = f.points[k][o];
      if (points[k].use != 'Y' || s.count == 0) continue;
      const long double c = points[k].computed[o];
      a += s.weight * s.count * (c - s.mean) * (c - s.mean);
      b += s.weight * s.count * (c - grand) * (c - grand);
    }
  }
  return b > kTiny ? static_cast<double>(1 - a / b) : 0;
}

}  // namespace

FitStatistics ComputeFitStatistics(const std::vector<Point>& points, size_t outputs, double weight_exponent,
                                   int adjustable) {
  FitStatistics f;
  f.points.reserve(points.size());
  for (const Point& p : points) f.points.push_back(OfPoint(p, outputs, weight_exponent));
  FitSums(points, f, outputs, adjustable);
  f.determination = Determination(points, f, outputs);
  f.variance_factor = VarianceFactor(points, f, outputs, weight_exponent);
  return f;
}

}  // namespace qcli
