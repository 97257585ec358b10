// Whole fits through the exported functions, as a host runs them: Calcul_initial, then
// Changement_parametres until Converged, then Calcul_final and Fin. And an independent
// weighted least-squares fit (plain Gauss-Newton in long double) to compare with.
#pragma once

#include "host/test_host.h"

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qtest {

// A parameter as the host describes it.
inline HostParameter Param(double value, int16_t adjustable = -1, std::string maximum = "",
                           std::string equal_to = "") {
  HostParameter p;
  p.value = value;
  p.adjustable = adjustable;
  p.maximum = std::move(maximum);
  p.equal_to = std::move(equal_to);
  return p;
}

struct FitRun {
  int initial_code = -1, final_code = -1;
  std::string failure;
  int16_t status = 0;
  int iterations = 0;
  bool converged = false;
  bool all_solved = false;
  std::vector<double> value, sd;
  std::vector<int16_t> adjustable;
};

// Runs a host's whole fit on `m` (already described): at most `limit` parameter changes.
// Fin is left to the caller.
inline FitRun RunFit(HostModel& m, int limit) {
  FitRun run;
  CallResult r = m.CalculInitial();
  run.initial_code = r.code;
  run.failure = r.failure;
  run.status = m.Status();
  if (r.code != 0 || m.Status() != 0) return run;
  m.Set<int16_t>(QR_ITERATE, -1);
  while (run.iterations < limit) {
    r = m.ChangementParametres();
    ++run.iterations;
    run.status = m.Status();
    if (r.code != 0) {
      run.failure = r.failure;
      return run;
    }
    if (m.Status() != 0 || m.Converged() != 0) break;
  }
  run.converged = m.Converged() != 0;
  r = m.CalculFinal();
  run.final_code = r.code;
  if (r.code != 0) run.failure = r.failure;
  run.status = m.Status();
  run.all_solved = m.AllSolved() != 0;
  for (size_t p = 1; p <= m.parameters.size(); ++p) {
    run.value.push_back(m.Value(static_cast<int>(p)));
    run.sd.push_back(m.SD(static_cast<int>(p)));
    run.adjustable.push_back(m.Adjustable(static_cast<int>(p)));
  }
  return run;
}

// Independent weighted least squares: minimises the sum over observations of
// w_i (y_i - f(theta, i))^2 over the free entries of theta by Gauss-Newton with a
// central-difference Jacobian of tiny step, in long double.
using ModelFunction = std::function<long double(const std::vector<long double>& theta, size_t i)>;

// Jacobian J[i][a] of the observations i by the free entries a of theta, by central
// differences of tiny step; the tie completes the dependent entries after each change.
inline std::vector<std::vector<long double>> CentralJacobian(
    const ModelFunction& f, size_t observations, const std::vector<long double>& theta,
    const std::vector<size_t>& free, const std::function<void(std::vector<long double>&)>& tie) {
  std::vector<std::vector<long double>> J(observations, std::vector<long double>(free.size()));
  for (size_t a = 0; a < free.size(); ++a) {
    const long double h = 1e-6L * std::fabs(theta[free[a]]) + 1e-30L;
    std::vector<long double> up = theta, down = theta;
    up[free[a]] += h;
    down[free[a]] -= h;
    if (tie) {
      tie(up);
      tie(down);
    }
    for (size_t i = 0; i < observations; ++i) J[i][a] = (f(up, i) - f(down, i)) / (2 * h);
  }
  return J;
}

inline std::vector<long double> IndependentFit(const ModelFunction& f, const std::vector<long double>& y,
                                               const std::vector<long double>& w, std::vector<long double> theta,
                                               const std::vector<size_t>& free,
                                               const std::function<void(std::vector<long double>&)>& tie = {}) {
  const size_t n = free.size();
  auto complete = [&](std::vector<long double>& t) {
    if (tie) tie(t);
  };
  complete(theta);
  for (int iteration = 0; iteration < 200; ++iteration) {
    const std::vector<std::vector<long double>> J = CentralJacobian(f, y.size(), theta, free, tie);
    std::vector<std::vector<long double>> A(n, std::vector<long double>(n + 1, 0));
    for (size_t i = 0; i < y.size(); ++i) {
      const long double r = y[i] - f(theta, i);
      for (size_t a = 0; a < n; ++a) {
        A[a][n] += w[i] * J[i][a] * r;
        for (size_t b = 0; b < n; ++b) A[a][b] += w[i] * J[i][a] * J[i][b];
      }
    }
    for (size_t c = 0; c < n; ++c) {  // Gauss-Jordan with partial pivoting
      size_t p = c;
      for (size_t i = c + 1; i < n; ++i)
        if (std::fabs(A[i][c]) > std::fabs(A[p][c])) p = i;
      std::swap(A[c], A[p]);
      for (size_t i = 0; i < n; ++i) {
        if (i == c) continue;
        const long double factor = A[i][c] / A[c][c];
        for (size_t j = c; j <= n; ++j) A[i][j] -= factor * A[c][j];
      }
    }
    long double change = 0;
    for (size_t a = 0; a < n; ++a) {
      const long double step = A[a][n] / A[a][a];
      theta[free[a]] += step;
      change = std::fmax(change, std::fabs(step / theta[free[a]]));
    }
    complete(theta);
    if (change < 1e-16L) break;
  }
  return theta;
}

// Standard deviations at the solution theta of the independent fit: the diagonal of
// the inverse of the weighted normal matrix, scaled by the classical residual variance
// (sum of w r^2 over the degrees of freedom) and by the factor of the module (the
// geometric mean over the observed pairs of their mean square deviation divided by the
// mean to the power e). The observations come in pairs of `per_pair` replicates.
struct Deviations {
  std::vector<long double> classical, module;
};

inline Deviations IndependentDeviations(const ModelFunction& f, const std::vector<long double>& y,
                                        const std::vector<long double>& w, const std::vector<long double>& theta,
                                        const std::vector<size_t>& free,
                                        const std::function<void(std::vector<long double>&)>& tie, size_t per_pair,
                                        double exponent) {
  const size_t n = free.size();
  const std::vector<std::vector<long double>> J = CentralJacobian(f, y.size(), theta, free, tie);
  // [N | I] reduced to [I | N^-1].
  std::vector<std::vector<long double>> A(n, std::vector<long double>(2 * n, 0));
  for (size_t a = 0; a < n; ++a) {
    A[a][n + a] = 1;
    for (size_t i = 0; i < y.size(); ++i)
      for (size_t b = 0; b < n; ++b) A[a][b] += w[i] * J[i][a] * J[i][b];
  }
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t i = c + 1; i < n; ++i)
      if (std::fabs(A[i][c]) > std::fabs(A[p][c])) p = i;
    std::swap(A[c], A[p]);
    const long double pivot = A[c][c];
    for (size_t j = 0; j < 2 * n; ++j) A[c][j] /= pivot;
    for (size_t i = 0; i < n; ++i) {
      if (i == c) continue;
      const long double factor = A[i][c];
      for (size_t j = 0; j < 2 * n; ++j) A[i][j] -= factor * A[c][j];
    }
  }
  long double rss = 0, logs = 0;
  size_t pairs = 0;
  for (size_t start = 0; start < y.size(); start += per_pair) {
    long double mean = 0, ms = 0;
    const long double c = f(theta, start);
    for (size_t r = start; r < start + per_pair; ++r) {
      mean += y[r];
      ms += (c - y[r]) * (c - y[r]);
      rss += w[r] * (c - y[r]) * (c - y[r]);
    }
    mean /= static_cast<long double>(per_pair);
    ms /= static_cast<long double>(per_pair);
    if (mean > 1e-200L && ms > 1e-200L) {
      logs += std::log(ms) - exponent * std::log(mean);
      ++pairs;
    }
  }
  const long double variance = rss / static_cast<long double>(y.size() - n);
  const long double factor = pairs > 0 ? std::exp(logs / static_cast<long double>(pairs)) : 1;
  Deviations d;
  for (size_t a = 0; a < n; ++a) {
    d.classical.push_back(std::sqrt(variance * A[a][n + a]));
    d.module.push_back(std::sqrt(factor * A[a][n + a]));
  }
  return d;
}

// A small deterministic source of normal deviates (Box-Muller over a 64-bit LCG), the
// same on every platform.
class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed) {}
  double Uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
  }
  double Normal() {
    const double u = Uniform(), v = Uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  uint64_t state_;
};

}  // namespace qtest
