// The native fit: the three models written out, the per-point Newton solve, the exact
// Jacobian by implicit differentiation and Levenberg-Marquardt (see native_fit.h).
#include "native_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qbench {

namespace {

// ---- the models ----------------------------------------------------------------------
//
// A model gives, at one point (a: parameters A1.. at a[0].., d: totals, f: free
// concentrations, all indexed from 0):
//   Balance:     g[s] = F_s + sum of the complexes holding s - D_s, and its Jacobian by
//                ln F, G[s][t] = dg_s/dln F_t (symmetric: F_s on the diagonal plus, per
//                complex c, n_cs n_ct C_c);
//   ByParameter: dg[s][p] = dg_s/da_p with the free concentrations held;
//   Outputs:     y[o], du[o][t] = dy_o/dln F_t and da[o][p] = dy_o/da_p with F held.
// Parameters 1..kConstants are binding constants: a trial value not above 0 has no equilibrium.

struct OneToOne {
  // 1:1 host (1) and guest (2); HG = A1*F1*F2; the host's shift A2*F1/D1 + A3*[HG]/D1.
  static constexpr int kSpecies = 2, kParameters = 3, kOutputs = 1, kConstants = 1;

  static void Balance(const Real* a, const Real* d, const Real* f, Real* g, Real (&G)[2][2]) {
    const Real hg = a[0] * f[0] * f[1];
    g[0] = f[0] + hg - d[0];
    g[1] = f[1] + hg - d[1];
    G[0][0] = f[0] + hg;
    G[0][1] = G[1][0] = hg;
    G[1][1] = f[1] + hg;
  }
  static void ByParameter(const Real*, const Real* f, Real (&dg)[2][3]) {
    const Real e = f[0] * f[1];
    dg[0][0] = dg[1][0] = e;
    dg[0][1] = dg[1][1] = dg[0][2] = dg[1][2] = 0;
  }
  static void Outputs(const Real* a, const Real* d, const Real* f, Real* y, Real (&du)[1][2], Real (&da)[1][3]) {
    const Real e = f[0] * f[1], hg = a[0] * e;
    y[0] = (a[1] * f[0] + a[2] * hg) / d[0];
    du[0][0] = y[0];
    du[0][1] = a[2] * hg / d[0];
    da[0][0] = a[2] * e / d[0];
    da[0][1] = f[0] / d[0];
    da[0][2] = hg / d[0];
  }
};

struct OneToTwo {
  // 1:2 host (1) and guest (2); HG = A1*F1*F2, HG2 = A1*A2*F1*F2^2; at wavelength w = 0..2
  // the absorbance A(3+w)*F1 + A(6+w)*[HG] + A(9+w)*[HG2].
  static constexpr int kSpecies = 2, kParameters = 11, kOutputs = 3, kConstants = 2;

  static void Balance(const Real* a, const Real* d, const Real* f, Real* g, Real (&G)[2][2]) {
    const Real hg = a[0] * f[0] * f[1], hg2 = a[0] * a[1] * f[0] * f[1] * f[1];
    g[0] = f[0] + hg + hg2 - d[0];
    g[1] = f[1] + hg + 2 * hg2 - d[1];
    G[0][0] = f[0] + hg + hg2;
    G[0][1] = G[1][0] = hg + 2 * hg2;
    G[1][1] = f[1] + hg + 4 * hg2;
  }
  static void ByParameter(const Real* a, const Real* f, Real (&dg)[2][11]) {
    const Real e1 = f[0] * f[1], e2 = e1 * f[1];
    for (auto& row : dg) std::fill(std::begin(row), std::end(row), Real{0});
    // d[HG]/dA1 = e1, d[HG2]/dA1 = A2*e2, d[HG2]/dA2 = A1*e2
    dg[0][0] = e1 + a[1] * e2;
    dg[1][0] = e1 + 2 * a[1] * e2;
    dg[0][1] = a[0] * e2;
    dg[1][1] = 2 * a[0] * e2;
  }
  static void Outputs(const Real* a, const Real* /*d*/, const Real* f, Real* y, Real (&du)[3][2], Real (&da)[3][11]) {
    const Real e1 = f[0] * f[1], e2 = e1 * f[1];
    const Real hg = a[0] * e1, hg2 = a[0] * a[1] * e2;
    for (int w = 0; w < 3; ++w) {
      const Real eh = a[2 + w], ehg = a[5 + w], ehg2 = a[8 + w];
      y[w] = eh * f[0] + ehg * hg + ehg2 * hg2;
      du[w][0] = y[w];
      du[w][1] = ehg * hg + 2 * ehg2 * hg2;
      std::fill(std::begin(da[w]), std::end(da[w]), Real{0});
      da[w][0] = ehg * e1 + ehg2 * a[1] * e2;
      da[w][1] = ehg2 * a[0] * e2;
      da[w][2 + w] = f[0];
      da[w][5 + w] = hg;
      da[w][8 + w] = hg2;
    }
  }
};

struct Competition {
  // Hosts H (1) and Q (4), indicator G (2), competitor C (3); complexes HG = A1*F1*F2,
  // HC = A2*F1*F3, QG = A3*F4*F2, QC = A4*F4*F3; absorbances A5*F2 + A6*[HG] + A7*[QG]
  // and A8*F3 + A9*[HC] + A10*[QC].
  static constexpr int kSpecies = 4, kParameters = 10, kOutputs = 2, kConstants = 4;

  static void Balance(const Real* a, const Real* d, const Real* f, Real* g, Real (&G)[4][4]) {
    const Real hg = a[0] * f[0] * f[1], hc = a[1] * f[0] * f[2], qg = a[2] * f[3] * f[1], qc = a[3] * f[3] * f[2];
    g[0] = f[0] + hg + hc - d[0];
    g[1] = f[1] + hg + qg - d[1];
    g[2] = f[2] + hc + qc - d[2];
    g[3] = f[3] + qg + qc - d[3];
    G[0][0] = f[0] + hg + hc;
    G[1][1] = f[1] + hg + qg;
    G[2][2] = f[2] + hc + qc;
    G[3][3] = f[3] + qg + qc;
    G[0][1] = G[1][0] = hg;
    G[0][2] = G[2][0] = hc;
    G[1][3] = G[3][1] = qg;
    G[2][3] = G[3][2] = qc;
    G[0][3] = G[3][0] = G[1][2] = G[2][1] = 0;
  }
  static void ByParameter(const Real*, const Real* f, Real (&dg)[4][10]) {
    for (auto& row : dg) std::fill(std::begin(row), std::end(row), Real{0});
    dg[0][0] = dg[1][0] = f[0] * f[1];
    dg[0][1] = dg[2][1] = f[0] * f[2];
    dg[1][2] = dg[3][2] = f[3] * f[1];
    dg[2][3] = dg[3][3] = f[3] * f[2];
  }
  static void Outputs(const Real* a, const Real*, const Real* f, Real* y, Real (&du)[2][4], Real (&da)[2][10]) {
    const Real ehg = f[0] * f[1], ehc = f[0] * f[2], eqg = f[3] * f[1], eqc = f[3] * f[2];
    const Real hg = a[0] * ehg, hc = a[1] * ehc, qg = a[2] * eqg, qc = a[3] * eqc;
    for (auto& row : da) std::fill(std::begin(row), std::end(row), Real{0});
    y[0] = a[4] * f[1] + a[5] * hg + a[6] * qg;
    du[0][0] = a[5] * hg;
    du[0][1] = y[0];
    du[0][2] = 0;
    du[0][3] = a[6] * qg;
    da[0][0] = a[5] * ehg;
    da[0][2] = a[6] * eqg;
    da[0][4] = f[1];
    da[0][5] = hg;
    da[0][6] = qg;
    y[1] = a[7] * f[2] + a[8] * hc + a[9] * qc;
    du[1][0] = a[8] * hc;
    du[1][1] = 0;
    du[1][2] = y[1];
    du[1][3] = a[9] * qc;
    da[1][1] = a[8] * ehc;
    da[1][3] = a[9] * eqc;
    da[1][7] = f[2];
    da[1][8] = hc;
    da[1][9] = qc;
  }
};

// ---- small dense systems ----------------------------------------------------------------

// L D L^T factors of a symmetric positive definite N x N matrix (the Newton matrix of a point
// is one: F on the diagonal plus n n^T C per complex), with no pivoting.
template <int N>
struct SmallLdl {
  Real l[N][N];  // unit lower triangle below the diagonal
  Real d[N];

  // False when a pivot is not above 0 (or not a number).
  bool Factor(const Real (&a)[N][N]) {
    for (int j = 0; j < N; ++j) {
      Real v = a[j][j];
      for (int k = 0; k < j; ++k) v -= l[j][k] * l[j][k] * d[k];
      if (!(v > 0)) return false;
      d[j] = v;
      for (int i = j + 1; i < N; ++i) {
        Real t = a[i][j];
        for (int k = 0; k < j; ++k) t -= l[i][k] * l[j][k] * d[k];
        l[i][j] = t / v;
      }
    }
    return true;
  }
  // x := A^-1 x.
  void Solve(Real* x) const {
    for (int i = 0; i < N; ++i)
      for (int k = 0; k < i; ++k) x[i] -= l[i][k] * x[k];
    for (int i = 0; i < N; ++i) x[i] /= d[i];
    for (int i = N - 1; i >= 0; --i)
      for (int k = i + 1; k < N; ++k) x[i] -= l[k][i] * x[k];
  }
};

// The inverse of a symmetric positive definite n x n matrix (row-major), by Cholesky; false
// when it is not positive definite.
bool InvertSpd(std::vector<Real>& a, int n) {
  std::vector<Real> l(static_cast<size_t>(n * n), 0);
  for (int j = 0; j < n; ++j) {
    Real s = a[static_cast<size_t>(j * n + j)];
    for (int k = 0; k < j; ++k) s -= l[static_cast<size_t>(j * n + k)] * l[static_cast<size_t>(j * n + k)];
    if (!(s > 0)) return false;
    l[static_cast<size_t>(j * n + j)] = sqrtl(s);
    for (int i = j + 1; i < n; ++i) {
      Real t = a[static_cast<size_t>(i * n + j)];
      for (int k = 0; k < j; ++k) t -= l[static_cast<size_t>(i * n + k)] * l[static_cast<size_t>(j * n + k)];
      l[static_cast<size_t>(i * n + j)] = t / l[static_cast<size_t>(j * n + j)];
    }
  }
  // columns of the inverse: solve L L^T x = e_c
  std::vector<Real> x(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < n; ++i) {
      Real t = i == c ? 1 : 0;
      for (int k = 0; k < i; ++k) t -= l[static_cast<size_t>(i * n + k)] * x[static_cast<size_t>(k)];
      x[static_cast<size_t>(i)] = t / l[static_cast<size_t>(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
      Real t = x[static_cast<size_t>(i)];
      for (int k = i + 1; k < n; ++k) t -= l[static_cast<size_t>(k * n + i)] * x[static_cast<size_t>(k)];
      x[static_cast<size_t>(i)] = t / l[static_cast<size_t>(i * n + i)];
    }
    for (int i = 0; i < n; ++i) a[static_cast<size_t>(i * n + c)] = x[static_cast<size_t>(i)];
  }
  return true;
}

// Solves (A + lambda diag(A)) x = -g for the n x n row-major A; false when singular.
bool SolveDamped(const std::vector<Real>& A, const std::vector<Real>& g, Real lambda, int n, std::vector<Real>& x) {
  std::vector<Real> m(A);
  for (int i = 0; i < n; ++i) m[static_cast<size_t>(i * n + i)] *= 1 + lambda;
  if (!InvertSpd(m, n)) return false;
  for (int i = 0; i < n; ++i) {
    Real s = 0;
    for (int j = 0; j < n; ++j) s -= m[static_cast<size_t>(i * n + j)] * g[static_cast<size_t>(j)];
    x[static_cast<size_t>(i)] = s;
  }
  return true;
}

// ---- one point --------------------------------------------------------------------------

// Newton on ln F: at most this many steps from a start, and no ln F moves by more than
// kStepCap in one step (a factor e^2 on a concentration).
constexpr int kMaxNewton = 100;
constexpr Real kStepCap = 2;

// e^x. Up to 2^-6 in magnitude (the steps of a warm-started Newton iteration) a Taylor
// polynomial whose remainder x^(n+1)/(n+1)! stays below 4e-25, under a hundred-thousandth of
// the rounding error of a long double near 1: degree 3 up to 2^-20, 6 up to 2^-10, 9 up to
// 2^-6; above that, expl.
constexpr Real kInverseFactorial[10] = {1.0L,       1.0L,       1.0L / 2,    1.0L / 6,     1.0L / 24,
                                        1.0L / 120, 1.0L / 720, 1.0L / 5040, 1.0L / 40320, 1.0L / 362880};
Real ExpStep(Real x) {
  const Real size = fabsl(x);
  if (!(size <= 0x1p-6L)) return expl(x);
  const int degree = size <= 0x1p-20L ? 3 : size <= 0x1p-10L ? 6 : 9;
  Real p = kInverseFactorial[degree];
  for (int k = degree - 1; k >= 0; --k) p = p * x + kInverseFactorial[k];
  return p;
}

template <class M>
struct Point {
  static constexpr int S = M::kSpecies;
  Real f[S];
  Real g[S];
  Real G[S][S];
  bool present[S];  // total above 0; an absent species has F = 0 and a unit row in G
  Real inverse[S];  // 1 / total of a present species
  SmallLdl<S> ldl;

  // Solves the point with totals d from the free values in f; on success ldl holds the
  // factors of the Newton matrix at the solution. A present species without a start value
  // starts at its total; a failed start is retried once from the totals.
  bool Solve(const Real* a, const Real* d, Real limit, long& steps) {
    for (int s = 0; s < S; ++s) {
      present[s] = d[s] > 0;
      inverse[s] = present[s] ? 1 / d[s] : 0;
      if (!present[s])
        f[s] = 0;
      else if (!(f[s] > 0))
        f[s] = d[s];
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (Newton(a, d, limit, steps)) return true;
      for (int s = 0; s < S; ++s) f[s] = present[s] ? d[s] : 0;
    }
    return false;
  }

  bool Newton(const Real* a, const Real* d, Real limit, long& steps) {
    for (int it = 0; it <= kMaxNewton; ++it) {
      M::Balance(a, d, f, g, G);
      Real norm2 = 0;
      for (int s = 0; s < S; ++s) {
        if (!present[s]) {
          g[s] = 0;
          for (int t = 0; t < S; ++t) G[s][t] = G[t][s] = 0;
          G[s][s] = 1;
        }
        const Real q = g[s] * inverse[s];
        norm2 += q * q;
      }
      if (!ldl.Factor(G)) return false;
      if (norm2 < limit * limit) return true;
      if (!(norm2 < 1e300L) || it == kMaxNewton) return false;
      Real step[S];
      Real largest = 0;
      for (int s = 0; s < S; ++s) step[s] = g[s];
      ldl.Solve(step);
      for (int s = 0; s < S; ++s) largest = std::max(largest, fabsl(step[s]));
      const Real scale = largest > kStepCap ? kStepCap / largest : 1;
      for (int s = 0; s < S; ++s)
        if (present[s]) f[s] *= ExpStep(-scale * step[s]);
      ++steps;
    }
    return false;
  }

  // dy/da of every output at the solution: dy/da = dy/da|F - lambda^T dg/da, with
  // G^T lambda = (dy/dln F)^T (G is symmetric). An absent species has du = dg = 0.
  void Derivatives(const Real* a, const Real* d, Real* y, Real (&dy)[M::kOutputs][M::kParameters]) const {
    Real dg[S][M::kParameters];
    Real du[M::kOutputs][S];
    M::ByParameter(a, f, dg);
    M::Outputs(a, d, f, y, du, dy);
    for (int o = 0; o < M::kOutputs; ++o) {
      Real lambda[S];
      for (int s = 0; s < S; ++s) lambda[s] = du[o][s];
      ldl.Solve(lambda);
      for (int p = 0; p < M::kParameters; ++p)
        for (int s = 0; s < S; ++s) dy[o][p] -= lambda[s] * dg[s][p];
    }
  }
};

// ---- every point ------------------------------------------------------------------------

// The residual sum, the normal matrix J^T J and the gradient J^T r over the adjustable
// parameters, from one pass over the points.
struct Normal {
  Real cost = 0;
  std::vector<Real> A;  // n x n
  std::vector<Real> g;  // n
};

template <class M>
class Engine {
 public:
  Engine(const SetData& data, const std::vector<int>& adjustable, const NativeFitOptions& options)
      : data_(data), adj_(adjustable), limit_(M::kSpecies * options.solve_tolerance) {}

  long newton_steps = 0;

  // One pass at the parameter values a; false when a constant is not above 0 or a point
  // cannot be solved. outputs and free, when given, receive every point's values.
  bool Pass(const std::vector<Real>& a, Normal& ne, Real* outputs = nullptr, Real* free = nullptr) {
    for (int p = 0; p < M::kConstants; ++p)
      if (!(a[static_cast<size_t>(p)] > 0)) return false;
    const size_t n = adj_.size();
    ne.cost = 0;
    ne.A.assign(n * n, 0);
    ne.g.assign(n, 0);
    Point<M> pt;
    std::fill(std::begin(pt.f), std::end(pt.f), Real{0});
    Real y[M::kOutputs];
    Real dy[M::kOutputs][M::kParameters];
    Real row[M::kParameters];
    for (int k = 0; k < data_.points; ++k) {
      const Real* d = &data_.totals[static_cast<size_t>(k * M::kSpecies)];
      // the previous point's solution is the start (pt.f carries it)
      if (!pt.Solve(a.data(), d, limit_, newton_steps)) return false;
      pt.Derivatives(a.data(), d, y, dy);
      for (int o = 0; o < M::kOutputs; ++o) {
        const Real r = y[o] - data_.observed[static_cast<size_t>(k * M::kOutputs + o)];
        ne.cost += r * r;
        for (size_t i = 0; i < n; ++i) row[i] = dy[o][adj_[i]];
        for (size_t i = 0; i < n; ++i) {
          ne.g[i] += row[i] * r;
          for (size_t j = i; j < n; ++j) ne.A[i * n + j] += row[i] * row[j];
        }
      }
      if (outputs != nullptr) std::copy(y, y + M::kOutputs, outputs + k * M::kOutputs);
      if (free != nullptr) std::copy(pt.f, pt.f + M::kSpecies, free + k * M::kSpecies);
    }
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < i; ++j) ne.A[i * n + j] = ne.A[j * n + i];
    return std::isfinite(ne.cost);
  }

 private:
  const SetData& data_;
  std::vector<int> adj_;
  Real limit_;
};

// ---- Levenberg-Marquardt ------------------------------------------------------------------

// A step is accepted when the actual reduction of the residual sum is at least this share
// of the reduction the linear model predicts.
constexpr Real kAccept = 1e-4L;
// Damping grows by nu (doubling each time) on a refused step; past this the fit stops.
constexpr Real kMaxNu = 1e30L;

// The adjustable parameters of a set, as indexes from 0.
std::vector<int> AdjustableOf(Set set) {
  std::vector<int> adj;
  const SetShape& shape = ShapeOf(set);
  for (int p = 0; p < shape.parameters; ++p)
    if (shape.adjustable[static_cast<size_t>(p)]) adj.push_back(p);
  return adj;
}

template <class M>
class Marquardt {
 public:
  Marquardt(Set set, const SetData& data, const NativeFitOptions& options)
      : options_(options), adj_(AdjustableOf(set)), n_(static_cast<int>(adj_.size())), engine_(data, adj_, options) {
    r_.values = ShapeOf(set).start;
    r_.observations = data.points * M::kOutputs;
  }

  NativeFitResult Run() {
    ++r_.evaluations;
    if (!engine_.Pass(r_.values, now_)) {
      r_.stop = "the start cannot be solved";
    } else {
      lambda_ = options_.initial_damping;
      // each iteration tries damped steps until one is accepted or the fit stops
      while (r_.iterations < options_.max_iterations && !Stopped()) {
        bool accepted = false;
        while (!accepted && !Stopped()) accepted = Step();
      }
      if (!Stopped()) r_.stop = "iteration limit";
      Statistics();
    }
    r_.newton_steps = engine_.newton_steps;
    return r_;
  }

 private:
  bool Stopped() const { return r_.stop[0] != '\0'; }

  void Stop(const char* why, bool converged) {
    r_.stop = why;
    r_.converged = converged;
  }

  // One damped step from the current values: true when it is accepted; a refused step
  // raises the damping for the next try.
  bool Step() {
    // solve (A + lambda diag(A)) step = -g
    if (!SolveDamped(now_.A, now_.g, lambda_, n_, step_)) {
      Stop("singular normal equations", false);
      return false;
    }
    // the trial values, the relative size of the step and the reduction of the residual sum
    // that the linear model predicts, -step.g + lambda step^T diag(A) step
    std::vector<Real> values = r_.values;
    Real relative = 0, predicted = 0;
    for (int i = 0; i < n_; ++i) {
      const size_t p = static_cast<size_t>(adj_[static_cast<size_t>(i)]);
      const Real s = step_[static_cast<size_t>(i)];
      values[p] += s;
      relative += (s / r_.values[p]) * (s / r_.values[p]);
      predicted += -s * now_.g[static_cast<size_t>(i)] + lambda_ * s * s * now_.A[static_cast<size_t>(i * n_ + i)];
    }
    if (!(predicted > 0)) {
      Stop("no predicted reduction", true);  // rounding leaves nothing for a step to gain
      return false;
    }
    // test the step: the actual reduction against the predicted one
    ++r_.evaluations;
    const bool solved = engine_.Pass(values, trial_);
    const Real rho = solved ? (now_.cost - trial_.cost) / predicted : -1;
    if (solved && rho > kAccept) {
      r_.values = values;
      std::swap(now_, trial_);
      ++r_.iterations;
      // update the damping: down by up to 3 after a step the linear model foretold well
      const Real t = 2 * rho - 1;
      lambda_ *= std::max(Real{1} / 3, 1 - t * t * t);
      nu_ = 2;
      if (relative < options_.relative_tolerance) Stop("relative step below the tolerance", true);
      return true;
    }
    if (relative < options_.relative_tolerance) {
      Stop("refused step below the tolerance", true);  // nothing smaller is left to try
      return false;
    }
    lambda_ = lambda_ > 0 ? lambda_ * nu_ : 1e-3L;
    nu_ *= 2;
    if (nu_ > kMaxNu) Stop("no step reduces the residual sum", false);
    return false;
  }

  // s^2 (J^T J)^-1 at the final values, s^2 = residual sum / (observations - adjustable).
  void Statistics() {
    r_.residual_sum = now_.cost;
    r_.se.assign(r_.values.size(), 0);
    std::vector<Real> inverse(now_.A);
    if (r_.observations <= n_ || !InvertSpd(inverse, n_)) return;
    const Real s2 = now_.cost / static_cast<Real>(r_.observations - n_);
    for (int i = 0; i < n_; ++i)
      r_.se[static_cast<size_t>(adj_[static_cast<size_t>(i)])] = sqrtl(s2 * inverse[static_cast<size_t>(i * n_ + i)]);
  }

  const NativeFitOptions& options_;
  std::vector<int> adj_;
  int n_;
  Engine<M> engine_;
  NativeFitResult r_;
  Normal now_, trial_;
  std::vector<Real> step_ = std::vector<Real>(static_cast<size_t>(n_));
  Real lambda_ = 0, nu_ = 2;
};

template <class M>
bool Compute(Set set, const SetData& data, const std::vector<Real>& values, std::vector<Real>& outputs,
             std::vector<Real>& free, const NativeFitOptions& options) {
  Engine<M> engine(data, AdjustableOf(set), options);
  outputs.assign(static_cast<size_t>(data.points * M::kOutputs), 0);
  free.assign(static_cast<size_t>(data.points * M::kSpecies), 0);
  Normal ne;
  return engine.Pass(values, ne, outputs.data(), free.data());
}

std::vector<bool> All(int n, bool v) { return std::vector<bool>(static_cast<size_t>(n), v); }

}  // namespace

const SetShape& ShapeOf(Set set) {
  static const SetShape kOneToOne{"P1_N600",
                                  "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)",
                                  {"A2*F1/D1 + A3*A1*F1*F2/D1"},
                                  2,
                                  3,
                                  1,
                                  {"K", "dH", "dHG"},
                                  {500, 7, 8},
                                  All(3, true)};
  static const SetShape kOneToTwo{
      "P2_N600",
      "F1 + F2 + A1*F1*F2 + A1*A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2)",
      {"A3*F1 + A6*A1*F1*F2 + A9*A1*A2*F1*F2^2", "A4*F1 + A7*A1*F1*F2 + A10*A1*A2*F1*F2^2",
       "A5*F1 + A8*A1*F1*F2 + A11*A1*A2*F1*F2^2"},
      2,
      11,
      3,
      {"K1", "K2", "eH_1", "eH_2", "eH_3", "eHG_1", "eHG_2", "eHG_3", "eHG2_1", "eHG2_2", "eHG2_3"},
      {10000, 1000, 14000, 3500, 7500, 10000, 10000, 10000, 10000, 10000, 10000},
      All(11, true)};
  static const SetShape kCompetition{
      "P3_N600",
      "F1 + F2 + F3 + F4 + A1*F1*F2 + A2*F1*F3 + A3*F4*F2 + A4*F4*F3 - D1*Ln(F1) - D2*Ln(F2) - D3*Ln(F3) - "
      "D4*Ln(F4)",
      {"A5*F2 + A6*A1*F1*F2 + A7*A3*F4*F2", "A8*F3 + A9*A2*F1*F3 + A10*A4*F4*F3"},
      4,
      10,
      2,
      {"K_HG", "K_HC", "K_QG", "K_QC", "fG", "fHG", "fQG", "eC", "eHC", "eQC"},
      {20000, 20000, 50000, 5000, 10000, 60000, 150000, 500, 2500, 1500},
      {true, true, true, true, false, false, false, false, false, false}};
  switch (set) {
    case Set::OneToOne: return kOneToOne;
    case Set::OneToTwo: return kOneToTwo;
    case Set::Competition: break;
  }
  return kCompetition;
}

std::string SetPath(const std::string& source_dir, Set set) {
  return source_dir + "/tests/data/bench/" + ShapeOf(set).name + "/data.csv";
}

const SetData& SourceSet(const std::string& source_dir, Set set) {
  static const SetData kData[3] = {ReadSet(Set::OneToOne, SetPath(source_dir, Set::OneToOne)),
                                   ReadSet(Set::OneToTwo, SetPath(source_dir, Set::OneToTwo)),
                                   ReadSet(Set::Competition, SetPath(source_dir, Set::Competition))};
  return kData[static_cast<int>(set) - 1];
}

SetData ReadSet(Set set, const std::string& csv_path) {
  const SetShape& shape = ShapeOf(set);
  std::ifstream in(csv_path);
  if (!in) throw std::runtime_error(csv_path + ": cannot be opened");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  {
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) header.push_back(cell);
  }
  auto column = [&](const std::string& name) {
    auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end()) throw std::runtime_error(csv_path + ": no column '" + name + "'");
    return static_cast<size_t>(it - header.begin());
  };
  std::vector<size_t> totals, observed;
  for (int s = 1; s <= shape.species; ++s) totals.push_back(column("D" + std::to_string(s)));
  for (int o = 1; o <= shape.outputs; ++o) observed.push_back(column("Y" + std::to_string(o) + "_1"));

  SetData data;
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    auto value = [&](size_t c) {
      char* end = nullptr;
      const double v = c < cells.size() ? strtod(cells[c].c_str(), &end) : 0;
      if (c >= cells.size() || end == cells[c].c_str() || *end != '\0')
        throw std::runtime_error(csv_path + ":" + std::to_string(number) + ": column '" + header[c] +
                                 "' is not a number");
      return v;
    };
    for (size_t c : totals) data.totals.push_back(static_cast<Real>(value(c)));
    for (size_t c : observed) data.observed.push_back(static_cast<Real>(value(c)));
    ++data.points;
  }
  return data;
}

NativeFitResult FitNative(Set set, const SetData& data, const NativeFitOptions& options) {
  switch (set) {
    case Set::OneToOne: return Marquardt<OneToOne>(set, data, options).Run();
    case Set::OneToTwo: return Marquardt<OneToTwo>(set, data, options).Run();
    case Set::Competition: break;
  }
  return Marquardt<Competition>(set, data, options).Run();
}

bool ComputeNative(Set set, const SetData& data, const std::vector<Real>& values, std::vector<Real>& outputs,
                   std::vector<Real>& free, const NativeFitOptions& options) {
  switch (set) {
    case Set::OneToOne: return Compute<OneToOne>(set, data, values, outputs, free, options);
    case Set::OneToTwo: return Compute<OneToTwo>(set, data, values, outputs, free, options);
    case Set::Competition: break;
  }
  return Compute<Competition>(set, data, values, outputs, free, options);
}

}  // namespace qbench
