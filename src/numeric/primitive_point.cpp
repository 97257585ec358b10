// The primitives' solve of one point: damped Newton in the logarithms of the free values
// (numeric/primitives.h gives the equations).
//
//   1. Start: the bounds of the species (their Maximum, else their Total, with the data in
//      the free-value cells); a species with a Maximum at or below the threshold of zero
//      has no free value; a free value without a usable start is found by a search of its
//      own equation, the other species held.
//   2. Newton: residuals scaled per species, the step solved from the scaled system, each
//      logarithm moved by at most kMaxLogStep, the step halved until the sum of the squared
//      scaled residuals falls (Armijo). Converged when every scaled residual is within
//      kDone. A run that has halved its steps kHalvingBudget times in all, or cut
//      them to kMaxLogStep kMaxLimitedInRow times in a row, gives up.
//   3. Maxima: a species whose root lies above its Maximum is held there, and released
//      when its residual at the bound says that it would go down; Newton again on the rest.
#include "numeric/primitive_eval.h"

#include "numeric/solver.h"

#include <algorithm>
#include <limits>

namespace quellar {

namespace prim {

Real Value(const Compil* formula) { return FormulaValue(formula); }

bool Factor(SmallLU& lu, long m, const Real (*J)[kN], const Real* w) {
  lu.m = m;
  for (long k = 1; k <= m; ++k) {
    lu.row[k] = k;
    for (long j = 1; j <= m; ++j) lu.a[k][j] = J[k][j] / w[k];
  }
  for (long k = 1; k <= m; ++k) {
    long piv = k;
    for (long i = k + 1; i <= m; ++i)
      if (Gt(std::fabs(lu.a[i][k]), std::fabs(lu.a[piv][k]))) piv = i;
    if (!Gt(std::fabs(lu.a[piv][k]), kTiny)) return false;
    if (piv != k) {
      std::swap(lu.a[piv], lu.a[k]);
      std::swap(lu.row[piv], lu.row[k]);
    }
    for (long i = k + 1; i <= m; ++i) {
      const Real f = lu.a[i][k] / lu.a[k][k];
      lu.a[i][k] = f;
      for (long j = k + 1; j <= m; ++j) lu.a[i][j] = lu.a[i][j] - f * lu.a[k][j];
    }
  }
  return true;
}

void SolveFactored(const SmallLU& lu, const Real* b, Real* x) {
  const long m = lu.m;
  Real y[kN];
  for (long k = 1; k <= m; ++k) {
    Real v = b[lu.row[k]];
    for (long j = 1; j < k; ++j) v = v - lu.a[k][j] * y[j];
    y[k] = v;
  }
  for (long k = m; k >= 1; --k) {
    Real v = y[k];
    for (long j = k + 1; j <= m; ++j) v = v - lu.a[k][j] * x[j];
    x[k] = v / lu.a[k][k];
  }
}

void EvaluatePointBounds(const PrimitivePoint& p, FreeValues& bound) {
  ValueCells& c = PointCells();
  c.F = p.Data;
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s) bound[s] = Value(SpeciesBoundOf(s));
}

}  // namespace prim

using namespace prim;

namespace {

// A species is solved to near the precision of an 80-bit real (unit roundoff 5.4e-20): its
// residual within kDone of its scale, the sum of the magnitudes its equation is made of.
// That is about a hundred units of the last place, above the rounding of a residual of a
// few terms, and gives the free values to some 17 digits where the system is well posed.
constexpr Real kDone = 1e-17L;
// Below kFloor a step that no longer lowers the residuals has met their rounding: the point
// counts as solved there (a system whose rounding floor lies above kDone).
constexpr Real kFloor = 1e-13L;
constexpr int kMaxIterations = 100;
constexpr int kMaxPolish = 2;
constexpr int kMaxHalvings = 40;
// Halvings allowed to one run of Newton in all. A point with a root within reach takes full
// steps, or halves a handful of them on the way; a run that keeps cutting its steps is
// crawling towards no root (parameter values at which the point has none, a trial step of a
// fit gone far afield) and would spend thousands of evaluations finding that out. It fails,
// and the point goes to the module's full solve.
constexpr int kHalvingBudget = 24;
// Steps cut to kMaxLogStep allowed in a row: eight of them move a free value by some 40
// decades (a run that reaches its root needs a few at most, from the bounds); a run still cut
// after them is heading for no root (a free value falling without end), and fails as above.
constexpr int kMaxLimitedInRow = 8;
constexpr Real kArmijo = 1e-4L;
// Largest change of a logarithm in one step: a factor of e^12 (about 1.6e5).
constexpr Real kMaxLogStep = 12;
// Rounds of holding species at their Maximum and releasing them.
constexpr int kMaxRounds = 4;

// The search of one species' equation: a ladder of values four decades apart, from the
// largest of 1, |total| and the bound down to kLowest, then bisection of the logarithm
// within the bracket found. Above kLowest the squares and cubes of a free value stay
// clear of the evaluator's guard of division (1e-200).
constexpr Real kLadderStep = 1e4L;
constexpr Real kLowest = 1e-96L;
constexpr int kMaxRises = 10;
constexpr int kBisections = 30;

// e^x for the steps of Newton in the logarithms. Near a root, where most steps are taken, they
// are small, and there a Taylor polynomial costs a fraction of expl: to x^4 / 4! for
// |x| <= 2^-16 and to x^9 / 9! for |x| <= 1/32 (the remainders below 1e-25 and 3e-22, under the
// rounding of the result).
Real StepExp(Real x) {
  const Real size = std::fabs(x);
  if (Le(size, 0x1p-16L)) return (((x * (1.0L / 24) + 1.0L / 6) * x + 0.5L) * x + 1) * x + 1;
  if (!Le(size, 0.03125L)) return std::exp(x);
  constexpr Real c[] = {1.0L / 362880, 1.0L / 40320, 1.0L / 5040, 1.0L / 720, 1.0L / 120,
                        1.0L / 24,     1.0L / 6,     1.0L / 2,    1.0L,        1.0L};
  Real p = c[0];
  for (int i = 1; i < 10; ++i) p = p * x + c[i];
  return p;
}

// Everything one solve works with. Positions 1..m name the species solved for (active:
// a positive free value, not held at the bound).
struct Work {
  const PrimitivePoint* p;
  long n;
  long m;
  long act[kN];
  FreeValues F;
  FreeValues bound;
  Real total[kN];
  uint16_t pinned;
  Real R[kN];
  Real w[kN];
  Real J[kN][kN];
};

// R[1..m] := the residuals of the active species at free values `F`; false on a fault or a
// residual that is not finite.
bool Residuals(Work& W, const FreeValues& F, Real* R) {
  ValueCells& c = PointCells();
  c.F = F;
  bool finite = true;
  for (long k = 1; k <= W.m; ++k) {
    R[k] = Value(ResidualOf(W.act[k]));
    finite = finite && Finite(R[k]);
  }
  return !TakeFault() && finite;
}

// J := dR/du at W.F (the compiled second derivatives times the free values), and the scale
// of each row: |total| + the magnitudes of the row. False on a fault.
bool Jacobian(Work& W) {
  ValueCells& c = PointCells();
  c.F = W.F;
  bool finite = true;
  for (long k = 1; k <= W.m; ++k) {
    const long s = W.act[k];
    Real scale = std::fabs(W.total[s]);
    for (long j = 1; j <= W.m; ++j) {
      const long t = W.act[j];
      const Compil* f = SecondOf(s, t);
      const Real v = f != nullptr ? Value(f) * W.F[t] : Real(0);
      W.J[k][j] = v;
      scale = scale + std::fabs(v);
    }
    finite = finite && Finite(scale);
    W.w[k] = Gt(scale, kTiny) ? scale : Real(1);
  }
  return !TakeFault() && finite;
}

// Sum of the squared scaled residuals, and the largest scaled residual.
Real Merit(const Work& W, const Real* R, Real& worst) {
  Real sum = 0;
  worst = 0;
  for (long k = 1; k <= W.m; ++k) {
    const Real r = R[k] / W.w[k];
    sum = sum + r * r;
    worst = std::max(worst, std::fabs(r));
  }
  return sum;
}

// du := the Newton step, solved from (J / w) du = -R / w with the factors of J / w.
bool NewtonStep(const Work& W, const SmallLU& lu, Real* du) {
  Real b[kN];
  for (long k = 1; k <= W.m; ++k) b[k] = -W.R[k] / W.w[k];
  SolveFactored(lu, b, du);
  return !TakeFault();
}

// The active species: a positive free value, not held at the bound.
void Activate(Work& W) {
  W.m = 0;
  for (long s = 1; s <= W.n; ++s)
    if (Gt(W.F[s], kTiny) && !Held(W.pinned, s)) W.act[++W.m] = s;
}

// Damped Newton on the active species from W.F. True when converged. Once every scaled
// residual is within kDone, full steps go on as long as they lower the merit (at most
// kMaxPolish of them, on the last Jacobian, which is as good as a new one there): the
// residuals then stand at their rounding, and the free values as near their roots as that
// allows, also where the Jacobian is nearly singular (near an equivalence point).
bool Iterate(Work& W) {
  Activate(W);
  if (W.m == 0) return true;
  if (!Residuals(W, W.F, W.R)) return false;
  FreeValues trial = W.F;
  Real Rt[kN], du[kN];
  SmallLU lu;
  bool factored = false;
  int polish = 0;
  int halvings = 0;
  int limitedInRow = 0;
  for (int it = 1; it <= kMaxIterations; ++it) {
    // A new Jacobian unless the residuals are within kDone on the scales of the last one.
    Real worst = 0;
    Real phi = factored ? Merit(W, W.R, worst) : Real(0);
    if (!factored || !Le(worst, kDone)) {
      if (!Jacobian(W)) return false;
      factored = Factor(lu, W.m, W.J, W.w);
      phi = Merit(W, W.R, worst);
    }
    const bool done = Le(worst, kDone);
    if (done && polish == kMaxPolish) return true;
    if (!factored || !NewtonStep(W, lu, du)) return Le(worst, kFloor);

    // Limit the step, then halve it until the merit falls enough (when polishing, only the
    // full step is tried, and it must lower the merit).
    Real longest = 0;
    for (long k = 1; k <= W.m; ++k) longest = std::max(longest, std::fabs(du[k]));
    if (!Finite(longest)) return Le(worst, kFloor);
    const Real limit = Gt(longest, kMaxLogStep) ? kMaxLogStep / longest : Real(1);
    limitedInRow = Gt(longest, kMaxLogStep) ? limitedInRow + 1 : 0;
    if (limitedInRow > kMaxLimitedInRow) return Le(worst, kFloor);
    Real lambda = 1;
    bool accepted = false;
    for (int h = 0; h <= kMaxHalvings && !accepted; ++h, lambda = lambda * kHalf) {
      if (h > 0 && ++halvings > kHalvingBudget) return Le(worst, kFloor);
      bool positive = true;
      for (long k = 1; k <= W.m; ++k) {
        const long s = W.act[k];
        trial[s] = W.F[s] * StepExp(lambda * limit * du[k]);
        positive = positive && Gt(trial[s], kTiny);
      }
      TakeFault();
      if (positive && Residuals(W, trial, Rt)) {
        Real worstTrial;
        const Real phiTrial = Merit(W, Rt, worstTrial);
        accepted = done ? Lt(phiTrial, phi) : Le(phiTrial, (1 - 2 * kArmijo * lambda * limit) * phi);
      }
      // Where the residuals have met their rounding, a full step that does not lower the
      // merit ends the solve.
      if (!accepted && h == 0 && Le(worst, done ? kDone : kFloor)) return true;
    }
    if (!accepted) return Le(worst, kFloor);
    W.F = trial;
    std::copy_n(Rt + 1, W.m, W.R + 1);
    if (done) ++polish;
  }
  return false;
}

// Residual of species s alone, with its free value x and the others as W.F holds them
// (NaN on a fault).
Real ResidualAt(Work& W, long s, Real x) {
  ValueCells& c = PointCells();
  c.F = W.F;
  c.F[s] = x;
  const Real r = Value(ResidualOf(s));
  return TakeFault() ? std::numeric_limits<Real>::quiet_NaN() : r;
}

// Finds a start for species s from its own equation, the others held: the largest value of
// the ladder where the residual is negative and the next one up where it is positive,
// then bisection of the logarithm between them. With no negative residual on the ladder
// the species has no positive root: a total of zero then means no free value (0), any
// other total a failure.
bool Search(Work& W, long s) {
  Real top = std::max<Real>(1, std::fabs(W.total[s]));
  if (HasMaximum(s)) top = std::max(top, W.bound[s]);
  if (!Finite(top)) return false;
  Real lo = 0, hi = 0;
  Real x = top;
  Real r = ResidualAt(W, s, x);
  if (Lt(r, 0)) {
    // Negative at the top: go up until positive.
    lo = x;
    for (int i = 0; i < kMaxRises && hi == 0; ++i) {
      x = x * kLadderStep;
      r = ResidualAt(W, s, x);
      if (Gt(r, 0)) hi = x;
      else if (Lt(r, 0)) lo = x;
    }
    if (hi == 0) return false;
  } else {
    Real above = Gt(r, 0) ? x : Real(0);
    while (lo == 0 && Ge(x / kLadderStep, kLowest)) {
      x = x / kLadderStep;
      r = ResidualAt(W, s, x);
      if (Lt(r, 0)) lo = x;
      else if (Gt(r, 0)) above = x;
    }
    if (lo == 0) {
      if (!Le(std::fabs(W.total[s]), kTiny)) return false;
      W.F[s] = 0;  // no positive root and nothing to make: no free value
      return true;
    }
    if (above == 0) return false;
    hi = above;
  }
  Real a = std::log(lo), b = std::log(hi);
  for (int i = 0; i < kBisections; ++i) {
    const Real mid = kHalf * (a + b);
    r = ResidualAt(W, s, std::exp(mid));
    if (Lt(r, 0)) a = mid;
    else if (Gt(r, 0)) b = mid;
    else {
      a = b = mid;
      break;
    }
  }
  W.F[s] = std::exp(kHalf * (a + b));
  return !TakeFault();
}

// Bounds and totals, the species without a free value, the species held at their bound,
// and a start for every other species without one.
bool Prepare(Work& W) {
  EvaluatePointBounds(*W.p, W.bound);
  for (long s = 1; s <= W.n; ++s)
    if (!Finite(W.F[s])) W.F[s] = 0;
  ValueCells& c = PointCells();
  c.F = W.F;
  for (long s = 1; s <= W.n; ++s) W.total[s] = Value(TotalOf(s));
  if (TakeFault()) return false;
  for (long s = 1; s <= W.n; ++s) {
    const bool bounded = HasMaximum(s);
    if (bounded && !Gt(W.bound[s], kTiny)) {
      W.F[s] = 0;
      W.pinned = static_cast<uint16_t>(W.pinned & ~Bit(s));
    } else if (bounded && Held(W.pinned, s)) {
      W.F[s] = W.bound[s];
    } else {
      W.pinned = static_cast<uint16_t>(W.pinned & ~Bit(s));
      if (!(Gt(W.F[s], kTiny) && Finite(W.F[s])) && !Search(W, s)) return false;
    }
  }
  return true;
}

// After a converged round: holds at its bound every species whose root lies above it, and
// releases every held species whose residual at the bound is positive (it would go down).
// True when nothing changed.
bool Settled(Work& W) {
  bool settled = true;
  for (long s = 1; s <= W.n; ++s) {
    if (!HasMaximum(s) || !Gt(W.bound[s], kTiny)) continue;
    if (!Held(W.pinned, s) && Gt(W.F[s], W.bound[s])) {
      W.pinned = static_cast<uint16_t>(W.pinned | Bit(s));
      W.F[s] = W.bound[s];
      settled = false;
    } else if (Held(W.pinned, s) && Gt(ResidualAt(W, s, W.bound[s]), 0)) {
      W.pinned = static_cast<uint16_t>(W.pinned & ~Bit(s));
      settled = false;
    }
  }
  return settled;
}

}  // namespace

bool PrimitiveSolves(uint8_t use) { return use == 'Y' || use == 'N' || DatumSpecies(use) != 0; }

bool NewtonSolvePoint(const PrimitivePoint& p, const ParameterValues& a, FreeValues& free, uint16_t& pinned) {
  Work W;
  W.p = &p;
  W.n = BasicData.NEspeces;
  if (W.n > kMaxSpecies) RaiseIndex(W.n, 1, kMaxSpecies);
  W.F = free;
  W.pinned = pinned;
  LoadPointCells(p, a);
  bool ok = Prepare(W);
  bool settled = false;
  for (int round = 0; ok && !settled && round < kMaxRounds; ++round) {
    ok = Iterate(W);
    settled = ok && Settled(W);
  }
  ok = ok && settled;
  free = W.F;
  pinned = W.pinned;
  return ok;
}

bool PrimitiveOutputs(const PrimitivePoint& p, const ParameterValues& a, const FreeValues& free, OutputValues& out) {
  LoadPointCells(p, a);
  PointCells().F = free;
  const long no = BasicData.NSorties;
  bool finite = true;
  for (long o = 1; o <= no; ++o) {
    out[o] = Value(OutputOf(o));
    finite = finite && Finite(out[o]);
  }
  return !TakeFault() && finite;
}

}  // namespace quellar
