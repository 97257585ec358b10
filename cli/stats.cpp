/*
 * Computes fit statistics from the points' replicate observations and computed outputs; only
 * points with use 'Y' contribute. Mean averages the replicates of one output, and Weight turns
 * that mean into a weight. ComputeHostStatistics accumulates the weighted residual, pure-error and
 * lack-of-fit sums. It then derives an F test through FProbability, which evaluates the
 * regularised incomplete beta by BetaFraction's continued fraction.
 */
#include "stats.h"

#include <cmath>

namespace qhost {
namespace {

// Means and mean squares at or below this are treated as zero. This keeps pow and log finite.
constexpr long double kTiny = 1e-200L;

long double Mean(const Point& p, size_t o) {
  // A count of zero gives 0 rather than dividing by zero. For example, replicates 7.3 and 7.5 give
  // a mean of 7.4.
  if (p.count[o] == 0) return 0;
  long double s = 0;
  for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r) s += p.obs[o][r];
  return s / p.count[o];
}

// Continued fraction of the incomplete beta function (modified Lentz).
double BetaFraction(double a, double b, double x) {
  // tiny keeps each denominator off zero. The loop stops when a step's factor is within eps of 1,
  // or after 1000 steps with the current value.
  const double tiny = 1e-300, eps = 1e-15;
  double qab = a + b, qap = a + 1, qam = a - 1;
  double c = 1, d = 1 - qab * x / qap;
  if (std::fabs(d) < tiny) d = tiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 1000; ++m) {
    double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < eps) break;
  }
  return h;
}

}  // namespace

long double Weight(char use, long double mean, double weight_exponent) {
  if (use != 'Y') return 0;
  // With exponent 0 every Y observation weighs 1, even at mean 0. Otherwise a mean of 4 with e = 2
  // gives 1/16.
  if (weight_exponent == 0) return 1;
  if (mean > kTiny) return std::pow(mean, -static_cast<long double>(weight_exponent));
  return 0;
}

double IncompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The prefactor x^a (1-x)^b / B(a,b) is formed in logs to avoid overflow.
  double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  // Beyond this point the symmetry I_x(a,b) = 1 - I_{1-x}(b,a) is used, where the fraction
  // converges faster.
  if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(a, b, x) / a;
  return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

double FProbability(double f, double d1, double d2) {
  // The negated test also sends NaN to 1.
  if (!(f > 0)) return 1;
  return IncompleteBeta(d2 / 2, d1 / 2, d2 / (d2 + d1 * f));
}

double VarianceFactor(const std::vector<Point>& points, int outputs, double weight_exponent) {
  long double s1 = 0, s2 = 0;
  int c = 0;
  for (size_t o = 0; o < static_cast<size_t>(outputs); ++o) {
    for (const Point& p : points) {
      if (p.use != 'Y') continue;
      long double mean = Mean(p, o);
      // Pairs with no replicates have mean 0 and are skipped here, so the division below never
      // divides by zero.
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
  // This is the geometric mean of MeanSquare / Mean^e. For example, at e = 0, mean squares of 0.01
  // and 0.04 give 0.02.
  return static_cast<double>(std::exp((s1 - weight_exponent * s2) / c));
}

HostStatistics ComputeHostStatistics(const std::vector<Point>& points, int outputs, double weight_exponent,
                                     int adjustable) {
  HostStatistics h;
  long double pure = 0, lof = 0;
  for (const Point& p : points) {
    if (p.use != 'Y') continue;
    for (size_t o = 0; o < static_cast<size_t>(outputs); ++o) {
      int n = p.count[o];
      if (n == 0) continue;
      long double m = Mean(p, o);
      long double w = Weight(p.use, m, weight_exponent);
      h.observations += n;
      h.observed_pairs += 1;
      for (size_t r = 0; r < static_cast<size_t>(n); ++r) {
        long double d = p.obs[o][r] - static_cast<long double>(p.computed[o]);
        h.weighted_ss += w * d * d;
        long double e = p.obs[o][r] - m;
        pure += w * e * e;
      }
      long double l = static_cast<long double>(p.computed[o]) - m;
      // Per pair, the weighted residual sum equals pure plus this term, because the sum of (y-c)^2
      // equals the sum of (y-m)^2 plus n(m-c)^2.
      lof += w * n * l * l;
    }
  }
  int freedom = h.observations - adjustable;
  h.s2 = freedom > 0 ? static_cast<double>(h.weighted_ss / freedom) : 0;
  h.variance_factor = VarianceFactor(points, outputs, weight_exponent);
  // With one replicate per pair this is 0, so no lack-of-fit test is made.
  h.pure_error_df = h.observations - h.observed_pairs;
  h.lack_of_fit_df = h.observed_pairs - adjustable;
  h.pure_error_ss = static_cast<double>(pure);
  h.lack_of_fit_ss = static_cast<double>(lof);
  // Otherwise lack_of_fit stays false and the F fields stay 0.
  if (h.pure_error_df > 0 && h.lack_of_fit_df > 0 && pure > 0) {
    h.lack_of_fit = true;
    h.f_ratio = static_cast<double>((lof / h.lack_of_fit_df) / (pure / h.pure_error_df));
    h.f_probability = FProbability(h.f_ratio, h.lack_of_fit_df, h.pure_error_df);
  }
  return h;
}

}  // namespace qhost
