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
// for every evaluation, evaluating every residual and running every Newton iteration even
// when the status word has frozen the point).
//
// Residuals that nothing reads. The search for species s reads one entry of a working
// copy's residual vector: entry k, k the number of species up to s whose bound exceeds the
// threshold. The other entries of the evaluations of the search are never read for a value:
// entries below k not at all (k only grows during a sweep, and the copies end with it), and
// those above k only if a later evaluation finds fewer active species than its own k and
// so leaves that entry as an earlier evaluation wrote it. So the fast solver evaluates entry
// k and leaves out the others, but only where leaving them out changes no fault flag either:
// their formulas must have a fault bound (symbolic/fault_bound.cpp) that every cell they can
// read stays below, checked for the point's fixed cells once per solve and for the free
// values at every evaluation. An entry left out is marked unknown in its copy; an
// evaluation that leaves an unknown entry k to be read (fewer active species than k) ends
// the sweep at once, and the sweep is run again from the start evaluating every entry.
// Nothing of the first attempt remains: the sweep writes the point only at its end, the
// value cells are loaded before every evaluation, and its evaluations were evaluations of
// the second attempt (so their flags are raised again), apart from those left out, which
// raise none.
#include "numeric/solver.h"

#include "core/state.h"
#include "core/status.h"
#include "numeric/linalg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// ---- the evaluations of a solve -------------------------------------------------------------

// The reference: the evaluation operations of numeric/solver.h, every residual evaluated.
struct WholeEvaluations {
  explicit WholeEvaluations(const DataPoint&) {}
  long Count() const { return BasicData.NEspeces; }
  void Residuals(DataPoint& P) { EvaluateResiduals(P); }
  bool Residuals(DataPoint& W, long) {
    EvaluateResiduals(W);
    return true;
  }
  void Totals(DataPoint& P) { EvaluateTotals(P); }
  void Skip(bool) {}
};

// A working copy of the point for the searches of a sweep of the fast solver: the free
// values and the residual entries of the species, N of them (N = 0: any count up to
// kMaxSpecies), and the entries left out. Between the copies of one sweep only these can
// differ, and nothing else of a copy is read (its data and conditions are the point's, and
// its free values beyond the species are those the solve's FreeLoadScope loaded).
template <long N>
struct WorkCopy {
  static constexpr long kSize = N > 0 ? N : kMaxSpecies;
  Table<Real, 1, kSize> Free;
  Table<Real, 1, kSize> WorkVector;
  int16_t ActiveCount;
  // Bit i set: the evaluation of entry i of WorkVector was left out; the entry holds no value.
  uint16_t Unknown;
};

// The fast solver's evaluations, inside the solve's FreeLoadScope, for N species (N = 0: the
// model's count, up to kMaxSpecies): the residual and total formulas of the running context
// looked up once, their generated code called directly, the free values of the species alone
// loaded, and the residuals that the sweep does not read left out where the fault bounds
// allow (see above). Each operation has the effect of its counterpart in numeric/solver.h.
template <long N>
class SolveEvaluations {
 public:
  explicit SolveEvaluations(const DataPoint&) : c_(Eval()) {
    if constexpr (N == 0) {
      n_ = BasicData.NEspeces;
      if (n_ > kMaxSpecies) RaiseIndex(kMaxSpecies + 1, 1, kMaxSpecies);
      if (n_ < 0) n_ = 0;
    }
    free_ = c_.cells->F.item;
    for (long s = 0; s < Count(); ++s) {
      fder_[s] = SpeciesFormulaOf(c_, s + 1, kFDerField);
      fderCode_[s] = NativeCodeOf(fder_[s]);
      tot_[s] = SpeciesFormulaOf(c_, s + 1, kTotField);
      totCode_[s] = NativeCodeOf(tot_[s]);
    }
    PlanSkipping();
  }

  long Count() const {
    if constexpr (N > 0)
      return N;
    else
      return n_;
  }

  // EvaluateResiduals of the point: every active residual.
  void Residuals(DataPoint& P) {
    Load(P.Free);
    int16_t count = 0;
    for (long s = 0; s < Count(); ++s) {
      if (Le(free_[s], kTiny)) continue;
      P.WorkVector.item[count++] = Value(fder_[s], fderCode_[s]);
    }
    P.ActiveCount = count;
    CheckSolveFaults(c_, "a residual formula");
  }

  // The evaluation of a working copy whose entry k the sweep reads next; false when that
  // entry was left out earlier and this evaluation leaves it as it is.
  [[gnu::always_inline]] bool Residuals(WorkCopy<N>& w, long k) {
    Load(w.Free);
    if (skipping_ && InQuietRange(w.Free)) {
      // Every species active, every free value below the bound: entry k is species k's. The
      // entries evaluated are k's and those of the species that cannot be left out, in
      // increasing order. For one or two species the loop over the species, unrolled, costs
      // least; for more, the loop over the bits of those evaluated (bit s + 1 for species s).
      if constexpr (N == 1 || N == 2) {
        for (long s = 0; s < Count(); ++s) {
          const auto bit = static_cast<uint16_t>(1u << (s + 1));
          if (s + 1 != k && safe_[s]) {
            CountSkipped(fder_[s]);
            w.Unknown = static_cast<uint16_t>(w.Unknown | bit);
            continue;
          }
          w.WorkVector.item[s] = Value(fder_[s], fderCode_[s]);
          w.Unknown = static_cast<uint16_t>(w.Unknown & ~bit);
        }
      } else {
        const uint32_t skipped = safeBits_ & ~(1u << k);
        const uint32_t evaluated = allBits_ & ~skipped;
        w.Unknown = static_cast<uint16_t>((w.Unknown | skipped) & ~evaluated);
        for (uint32_t e = evaluated; e != 0; e &= e - 1) {
          const long s = __builtin_ctz(e) - 1;
          w.WorkVector.item[s] = Value(fder_[s], fderCode_[s]);
        }
#ifdef QUELLAR_COUNT_EVALUATIONS
        for (uint32_t e = skipped; e != 0; e &= e - 1) CountSkipped(fder_[__builtin_ctz(e) - 1]);
#endif
      }
      w.ActiveCount = static_cast<int16_t>(Count());
      CheckSolveFaults(c_, "a residual formula");
      return true;
    }
    const bool skip = skipping_ && FreeBelowBound();
    int16_t count = 0;
    for (long s = 0; s < Count(); ++s) {
      if (Le(free_[s], kTiny)) continue;
      ++count;
      const auto bit = static_cast<uint16_t>(1u << count);
      if (skip && count != k && safe_[s]) {
        CountSkipped(fder_[s]);
        w.Unknown = static_cast<uint16_t>(w.Unknown | bit);
        continue;
      }
      w.WorkVector.item[count - 1] = Value(fder_[s], fderCode_[s]);
      w.Unknown = static_cast<uint16_t>(w.Unknown & ~bit);
    }
    w.ActiveCount = count;
    CheckSolveFaults(c_, "a residual formula");
    return count >= k || (w.Unknown & (1u << k)) == 0;
  }

  // EvaluateTotals.
  void Totals(DataPoint& P) {
    Load(P.Free);
    for (long s = 0; s < Count(); ++s) P.TotalValue.item[s] = Value(tot_[s], totCode_[s]);
    CheckSolveFaults(c_, "a total formula");
  }

  // Leaving residuals out, as planned for the solve (true) or not at all (false).
  void Skip(bool on) { skipping_ = on && planned_; }

 private:
  // The free values of the species into the cells, value by value.
  template <long M>
  void Load(const Table<Real, 1, M>& free) {
    for (long s = 0; s < Count(); ++s) free_[s] = free.item[s];
  }

  static Real Value(const Compil* formula, NativeFormula code) {
    if (code == nullptr) return FormulaValue(formula);
    CountEvaluation(formula);
    return code();
  }

  // The residual formulas that may be left out: those with a fault bound above every cell
  // that stays fixed during the solve (the parameters, data, conditions, free values beyond
  // the species and the pool); the free values of the species must then stay below the
  // smallest of their bounds.
  void PlanSkipping() {
    const ValueCells& cells = *c_.cells;
    Real largest = 0;
    auto take = [&largest](const Real* v, long count) {
      for (long i = 0; i < count; ++i) {
        const Real a = fabsl(v[i]);
        if (!Le(a, largest)) largest = a;  // a value that is not a number stays
      }
    };
    take(cells.A.item, kMaxParameters);
    take(cells.D.item, kMaxSpecies);
    take(cells.P.item, kMaxConditions);
    take(cells.F.item + Count(), kMaxSpecies - Count());
    take(ConstantPool.item, kPoolSize);
    freeBound_ = 0;
    planned_ = false;
    safeBits_ = allBits_ = 0;
    for (long s = 0; s < Count(); ++s) {
      const Real bound = NoFaultBoundOf(fder_[s]);
      safe_[s] = bound > 0 && Lt(largest, bound);
      allBits_ |= 1u << (s + 1);
      if (!safe_[s]) continue;
      safeBits_ |= 1u << (s + 1);
      if (!planned_ || bound < freeBound_) freeBound_ = bound;
      planned_ = true;
    }
    skipping_ = planned_;
    // InQuietRange: sign-and-exponent words from just above 1e-200's to just below the bound's.
    quietLow_ = static_cast<uint16_t>(ExponentWord(kTiny) + 1);
    const uint16_t high = planned_ ? ExponentWord(freeBound_) : quietLow_;
    quietSpan_ = static_cast<uint16_t>(high > quietLow_ ? high - quietLow_ : 0);
  }

  static uint16_t ExponentWord(Real x) {
    uint16_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(&x) + 8, 2);
    return w;
  }

  // True when every free value of the copy is a normal positive number above the threshold
  // of zero (so its species is active) and below the bound of the formulas left out, told
  // from the sign and exponent of the 80-bit value alone: an exponent above that of 1e-200
  // makes a value at least twice the lowest value of 1e-200's binade, one below that of the
  // bound makes it smaller than the bound. (NaNs, infinities, zeros, denormals, negative
  // values and encodings without the integer bit all fail it.) It decides what the
  // comparisons Le(free, 1e-200) and FreeBelowBound would, without loading the values onto
  // the x87 stack.
  template <long M>
  bool InQuietRange(const Table<Real, 1, M>& free) const {
    for (long s = 0; s < Count(); ++s) {
      uint64_t mantissa;
      uint16_t signExponent;
      std::memcpy(&mantissa, &free.item[s], 8);
      std::memcpy(&signExponent, reinterpret_cast<const char*>(&free.item[s]) + 8, 2);
      if (static_cast<uint16_t>(signExponent - quietLow_) >= quietSpan_ || (mantissa >> 63) == 0) return false;
    }
    return true;
  }

  bool FreeBelowBound() const {
    for (long s = 0; s < Count(); ++s)
      if (!Lt(fabsl(free_[s]), freeBound_)) return false;
    return true;
  }

  static constexpr long kSize = N > 0 ? N : kMaxSpecies;
  const EvalContext& c_;
  long n_ = N;
  Real* free_;  // the context's free-value cells F1..
  const Compil* fder_[kSize];
  NativeFormula fderCode_[kSize];
  const Compil* tot_[kSize];
  NativeFormula totCode_[kSize];
  bool safe_[kSize];
  uint32_t safeBits_, allBits_;  // bit s + 1: species s may be left out; every species
  Real freeBound_;
  uint16_t quietLow_, quietSpan_;
  bool planned_, skipping_;
};

// ---- the working copies of a sweep -------------------------------------------------------


template <long N>
void InitWork(WorkCopy<N>& w, const DataPoint& p, long n) {
  std::copy_n(p.Free.item, n, w.Free.item);
  std::copy_n(p.WorkVector.item, n, w.WorkVector.item);
  w.ActiveCount = p.ActiveCount;
  w.Unknown = 0;
}
void InitWork(DataPoint& w, const DataPoint& p, long) { w = p; }

// The copy "to := from" of the secant steps.
template <long N>
void CopyWork(WorkCopy<N>& to, const WorkCopy<N>& from, [[maybe_unused]] long n) {
  if constexpr (N > 0) {
    to = from;  // a few dozen bytes, copied whole without a call
  } else {
    std::copy_n(from.Free.item, n, to.Free.item);
    std::copy_n(from.WorkVector.item, n, to.WorkVector.item);
    to.ActiveCount = from.ActiveCount;
    to.Unknown = from.Unknown;
  }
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

// One relaxation sweep; false when it must be run again evaluating every residual.
template <class W, class E>
bool Sweep(DataPoint& P, E& e) {
  const long n = e.Count();
  if (n > kMaxSpecies) RaiseIndex(n, 1, kMaxSpecies);  // before any partial copy
  // The three copies C, S and R of the searches, through pointers: a secant step's
  // "S := C; C := R" moves the pointers and copies R once, into the copy S leaves.
  W copies[3];
  W* C = &copies[0];
  W* S = &copies[1];
  W* R = &copies[2];
  for (W& w : copies) InitWork(w, P, n);
  long k = 0;  // species so far whose bound exceeds the threshold (not the active ones)
  for (long s = 1; s <= n; ++s) {
    const Real fm = P.FreeMax[s];
    if (Le(fm, kTiny)) {
      R->Free[s] = 0;
      continue;
    }
    ++k;
    C->Free[s] = fm;
    if (!e.Residuals(*C, k)) return false;
    if (!Gt(C->WorkVector[k], 0)) {
      R->Free[s] = fm;
      continue;
    }
    // Halve until the residual is no longer positive. A value that halving cannot change
    // (infinite or not a number) would never end the loop.
    while (!Le(C->WorkVector[k], 0) && !Le(C->Free[s], kTiny) && std::isfinite(C->Free[s])) {
      C->Free[s] = kHalf * C->Free[s];
      if (!e.Residuals(*C, k)) return false;
    }
    if (Le(C->Free[s], kTiny)) {
      C->Free[s] = 0;
      continue;  // R keeps the point's value
    }
    if (!Ge(C->Free[s], kHalf * fm)) {
      C->Free[s] = 2 * C->Free[s];  // the residuals stay those of the undoubled value
    } else {
      while (!Ge(C->WorkVector[k], 0) && !Le(std::fabs(fm - C->Free[s]), kNear * fm)) {
        C->Free[s] = kWeightBound * fm + kWeightFree * C->Free[s];
        if (!e.Residuals(*C, k)) return false;
      }
    }
    if (!Gt(fm - C->Free[s], kNear * fm)) {
      R->Free[s] = fm;
      continue;
    }
    S->Free[s] = !Ge(C->Free[s], kHalf * fm) ? 2 * C->Free[s] : kHalf * fm + kHalf * C->Free[s];
    if (!e.Residuals(*S, k)) return false;
    // Secant refinement, at most 200 steps; equal residuals at the two points end it with
    // the search point's value.
    for (int step = 0; step < kMaxSecantSteps; ++step) {
      if (Le(std::fabs(S->Free[s] - C->Free[s]), kNear * C->Free[s])) break;
      const Real rS = S->WorkVector[k];
      const Real rC = C->WorkVector[k];
      if (rC == rS) {
        R->Free[s] = C->Free[s];
        break;
      }
      R->Free[s] = S->Free[s] - rS * (C->Free[s] - S->Free[s]) / (rC - rS);
      CheckSecantStep(Eval());
      if (!e.Residuals(*R, k)) return false;
      W* const left = S;
      S = C;
      C = R;
      R = left;
      CopyWork(*R, *C, n);
    }
  }
  for (long s = 1; s <= n; ++s) {
    const Real r = R->Free[s];
    if (Le(r, kTiny))
      P.Free[s] = 0;
    else if (Le(P.FreeMax[s], r))
      P.Free[s] = P.FreeMax[s];
    else
      P.Free[s] = kWeightBound * r + kWeightFree * P.Free[s];
  }
  CheckSolveFaults(Eval(), "a relaxation sweep");
  return true;
}

// A sweep, run again evaluating every residual when the first attempt needs it.
template <class W, class E>
void RelaxationSweepOf(DataPoint& P, E& e) {
  if (Sweep<W>(P, e)) return;
  e.Skip(false);
  Sweep<W>(P, e);
  e.Skip(true);
}

// True when halving every free value can still change which species are active: some
// active species has a finite value (an active value is above the threshold).
bool HalvingCanProgress(const DataPoint& P) {
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s)
    if (!Le(P.Free[s], kTiny) && std::isfinite(P.Free[s])) return true;
  return false;
}

template <class W, class E, bool kFast>
Bool16 Solve(DataPoint& P) {
  std::optional<FreeLoadScope> loads;
  if constexpr (kFast) loads.emplace(P);
  E e(P);
  const long n = e.Count();

  // Pre-step: halve every free value while no active residual is negative. It ends when
  // no species is active, or when the remaining active values cannot be halved further.
  e.Residuals(P);
  while (P.ActiveCount > 0 && AllNonNegative(P.ActiveCount, P.WorkVector) && HalvingCanProgress(P)) {
    for (long s = 1; s <= n; ++s) P.Free[s] = kHalf * P.Free[s];
    e.Residuals(P);
  }

  // Stage 1: relaxation sweeps.
  const Real limit = static_cast<Real>(n) * Control.SolveTolerance;
  Real norm = 0;
  for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
    RelaxationSweepOf<W>(P, e);
    e.Totals(P);
    e.Residuals(P);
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
    e.Totals(P);
    e.Residuals(P);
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

// The fast solver for N species.
template <long N>
Bool16 SolveFast(DataPoint& point) {
  return Solve<WorkCopy<N>, SolveEvaluations<N>, true>(point);
}
template <long N>
void SweepFast(DataPoint& point) {
  FreeLoadScope loads(point);
  SolveEvaluations<N> e(point);
  RelaxationSweepOf<WorkCopy<N>>(point, e);
}

// The specialisations by the species count: the common small counts, and any count.
template <template <long> class F, class R>
R BySpeciesCount(DataPoint& point) {
  switch (BasicData.NEspeces) {
    case 1: return F<1>::Run(point);
    case 2: return F<2>::Run(point);
    case 3: return F<3>::Run(point);
    case 4: return F<4>::Run(point);
    default: return F<0>::Run(point);
  }
}
template <long N>
struct SolveFor {
  static Bool16 Run(DataPoint& point) { return SolveFast<N>(point); }
};
template <long N>
struct SweepFor {
  static void Run(DataPoint& point) { SweepFast<N>(point); }
};

}  // namespace

void RelaxationSweep(DataPoint& point) { BySpeciesCount<SweepFor, void>(point); }
Bool16 SolvePoint(DataPoint& point) { return BySpeciesCount<SolveFor, Bool16>(point); }

void RelaxationSweepWholeCopies(DataPoint& point) {
  WholeEvaluations e(point);
  RelaxationSweepOf<DataPoint>(point, e);
}
Bool16 SolvePointWholeCopies(DataPoint& point) { return Solve<DataPoint, WholeEvaluations, false>(point); }

}  // namespace quellar
