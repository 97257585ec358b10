// Solution of one data point: a halving pre-step, relaxation sweeps of one-dimensional
// searches species by species, and a damped Newton iteration.
//
// A positive residual of a species means that its free variable is too large, a negative
// one that it is too small. Every test is written in the form whose outcome for a value
// that is not a number is the intended one (such a comparison is false).
//
// The sweep works on three working copies of the point. They are WorkPoint records: the
// searches read and write only the free values and the residual vector of a copy (the
// bounds are the point's, the data and conditions are shared), so these records give the
// results of whole-record copies at a fraction of the cost. The whole-copy form is kept
// as the reference (the same algorithm instantiated on DataPoint, loading every value cell
// for every evaluation and running every Newton iteration even when the status word has
// frozen the point).
#include "numeric/solver.h"

#include "core/state.h"
#include "core/status.h"
#include "numeric/linalg.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quellar {

namespace {

constexpr Real kNear = 1e-12L;   // relative closeness to the bound and between secant points
constexpr Real kWeightBound = 0.9L;
constexpr Real kWeightFree = 0.1L;
constexpr Real kNewtonDamping = 0.9L;
constexpr Real kNegativeShrink = 0.1L;
constexpr int kMaxSweeps = 101;
constexpr long kMaxNewton = 10000;  // the stage stops after iteration 10001
constexpr int kMaxSecantSteps = 200;

// A working copy taken at the start of a sweep. Its free values are all copied (the
// formulas read every one of them); of its residual vector only the species entries.
void InitWork(WorkPoint& w, const DataPoint& p, long n) {
  w.base = &p;
  w.Free = p.Free;
  w.ActiveCount = p.ActiveCount;
  std::copy_n(&p.WorkVector[1], n, &w.WorkVector[1]);
}
void InitWork(DataPoint& w, const DataPoint& p, long) { w = p; }

// The copy "to := from" of the secant steps. Between working copies of one sweep only the
// entries 1..n (n species) of Free and WorkVector can differ, and only those are read, so
// only they are copied.
void CopyWork(WorkPoint& to, const WorkPoint& from, long n) {
  std::copy_n(&from.Free[1], n, &to.Free[1]);
  std::copy_n(&from.WorkVector[1], n, &to.WorkVector[1]);
  to.ActiveCount = from.ActiveCount;
}
void CopyWork(DataPoint& to, const DataPoint& from, long) { to = from; }

// The arithmetic of a secant step is all on 80-bit reals, so only the x87 status word can
// carry a fault of it; reading that word alone keeps the check cheap.
inline void CheckSecantStep(const EvalContext& c) {
  if (c.deferChecks) return;
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=am"(sw));
  if ((sw & 0x0Du) != 0) [[unlikely]]
    CheckFaults("a secant step");
}

template <class W>
void Sweep(DataPoint& P) {
  const long n = BasicData.NEspeces;
  if (n > kMaxSpecies) RaiseIndex(n, 1, kMaxSpecies);  // before any partial copy
  W C, S, R;
  InitWork(C, P, n);
  InitWork(S, P, n);
  InitWork(R, P, n);
  long k = 0;  // species so far whose bound exceeds the threshold (not the active ones)
  for (long s = 1; s <= n; ++s) {
    const Real fm = P.FreeMax[s];
    if (Le(fm, kTiny)) {
      R.Free[s] = 0;
      continue;
    }
    ++k;
    C.Free[s] = fm;
    EvaluateResiduals(C);
    if (!Gt(C.WorkVector[k], 0)) {
      R.Free[s] = fm;
      continue;
    }
    // Halve until the residual is no longer positive. A value that halving cannot change
    // (infinite or not a number) would never end the loop.
    while (!Le(C.WorkVector[k], 0) && !Le(C.Free[s], kTiny) && std::isfinite(C.Free[s])) {
      C.Free[s] = kHalf * C.Free[s];
      EvaluateResiduals(C);
    }
    if (Le(C.Free[s], kTiny)) {
      C.Free[s] = 0;
      continue;  // R keeps the point's value
    }
    if (!Ge(C.Free[s], kHalf * fm)) {
      C.Free[s] = 2 * C.Free[s];  // the residuals stay those of the undoubled value
    } else {
      while (!Ge(C.WorkVector[k], 0) && !Le(std::fabs(fm - C.Free[s]), kNear * fm)) {
        C.Free[s] = kWeightBound * fm + kWeightFree * C.Free[s];
        EvaluateResiduals(C);
      }
    }
    if (!Gt(fm - C.Free[s], kNear * fm)) {
      R.Free[s] = fm;
      continue;
    }
    S.Free[s] = !Ge(C.Free[s], kHalf * fm) ? 2 * C.Free[s] : kHalf * fm + kHalf * C.Free[s];
    EvaluateResiduals(S);
    // Secant refinement, at most 200 steps; equal residuals at the two points end it with
    // the search point's value.
    for (int step = 0; step < kMaxSecantSteps; ++step) {
      if (Le(std::fabs(S.Free[s] - C.Free[s]), kNear * C.Free[s])) break;
      const Real rS = S.WorkVector[k];
      const Real rC = C.WorkVector[k];
      if (rC == rS) {
        R.Free[s] = C.Free[s];
        break;
      }
      R.Free[s] = S.Free[s] - rS * (C.Free[s] - S.Free[s]) / (rC - rS);
      CheckSecantStep(Eval());
      EvaluateResiduals(R);
      CopyWork(S, C, n);
      CopyWork(C, R, n);
    }
  }
  for (long s = 1; s <= n; ++s) {
    const Real r = R.Free[s];
    if (Le(r, kTiny))
      P.Free[s] = 0;
    else if (Le(P.FreeMax[s], r))
      P.Free[s] = P.FreeMax[s];
    else
      P.Free[s] = kWeightBound * r + kWeightFree * P.Free[s];
  }
  CheckSolveFaults(Eval(), "a relaxation sweep");
}

// True when halving every free value can still change which species are active: some
// active species has a finite value (an active value is above the threshold).
bool HalvingCanProgress(const DataPoint& P) {
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s)
    if (!Le(P.Free[s], kTiny) && std::isfinite(P.Free[s])) return true;
  return false;
}

template <class W, bool kFast>
Bool16 Solve(DataPoint& P) {
  const long n = BasicData.NEspeces;
  std::optional<FreeLoadScope> loads;
  if constexpr (kFast) loads.emplace(P);

  // Pre-step: halve every free value while no active residual is negative. It ends when
  // no species is active, or when the remaining active values cannot be halved further.
  EvaluateResiduals(P);
  while (P.ActiveCount > 0 && AllNonNegative(P.ActiveCount, P.WorkVector) && HalvingCanProgress(P)) {
    for (long s = 1; s <= n; ++s) P.Free[s] = kHalf * P.Free[s];
    EvaluateResiduals(P);
  }

  // Stage 1: relaxation sweeps.
  const Real limit = static_cast<Real>(n) * Control.SolveTolerance;
  Real norm = 0;
  for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
    Sweep<W>(P);
    EvaluateTotals(P);
    EvaluateResiduals(P);
    norm = ResidualNorm(P);
    if (Lt(norm, limit) || IsNaN(norm)) break;
  }
  if (Le(norm, limit)) return kTrue16;

  // Stage 2: damped Newton iteration, solved against the residuals of the preceding
  // evaluation (taken at the same free values as the matrix). It adds to and reads the
  // error word of the running context.
  EvalContext& c = Eval();
  c.statusRead = true;
  int16_t& Status = *c.status;
  Matrix& matrix = *c.newton;
  long i = 0;
  Vector step{};
  for (;;) {
    ++i;
    BuildNewtonMatrix(P, matrix);
    int16_t status = 0;
    SolveLinear(P.ActiveCount, matrix, P.WorkVector, status, step);
    AddSaturating16(Status, status);
    const bool frozen = Status != 0;
    if (!frozen) {
      long k = 0;
      for (long s = 1; s <= n; ++s) {
        const Real f = P.Free[s];
        if (Le(f, kTiny)) continue;
        ++k;
        const Real next = f - kNewtonDamping * step[k];
        if (!Ge(next, 0))
          P.Free[s] = kNegativeShrink * f;
        else if (Ge(P.FreeMax[s], next))
          P.Free[s] = next;
        else
          P.Free[s] = P.FreeMax[s];
      }
      CheckSolveFaults(c, "a Newton step");
    }
    EvaluateTotals(P);
    EvaluateResiduals(P);
    norm = ResidualNorm(P);
    if (Lt(norm, limit) || IsNaN(norm)) break;
    if (i > kMaxNewton) break;
    if (kFast && frozen && Status > 0 && status >= 0) {
      // With the status word non-zero the free values no longer change: every remaining
      // iteration rebuilds the same matrix, gets the same status and the same norm. Add
      // their statuses at once instead of running them.
      AddSaturating16(Status, static_cast<long>(status) * (kMaxNewton + 1 - i));
      i = kMaxNewton + 1;
      break;
    }
  }
  return ToBool16(i < kMaxNewton && !IsNaN(norm));
}

}  // namespace

void RelaxationSweep(DataPoint& point) { Sweep<WorkPoint>(point); }
Bool16 SolvePoint(DataPoint& point) { return Solve<WorkPoint, true>(point); }

void RelaxationSweepWholeCopies(DataPoint& point) { Sweep<DataPoint>(point); }
Bool16 SolvePointWholeCopies(DataPoint& point) { return Solve<DataPoint, false>(point); }

}  // namespace quellar
