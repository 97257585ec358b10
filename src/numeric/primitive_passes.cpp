// The primitives over all points: the points as read, the solve of every point and the
// derivatives of every output.
//
// A point is solved by Newton (primitive_point.cpp) from its last solution (before the first
// solve: an ordinary point's solution by Calcul_initial), and from the module's start (every
// free value at its bound) when it has none or Newton fails from it. A point whose Newton
// fails from both is solved by the module's own solver (the relaxation sweeps and the Newton
// stage of the entry points), from the bounds, on a scratch record at the primitives'
// parameter values, and Newton goes on from there; when Newton still fails, the module's
// solution stands if the module solved the point and every species has a positive bound (the
// module drops a species whose bound is not positive, so its solution is then not the point's).
//
// Threads: the Newton solves and the derivatives run point-parallel
// (numeric/threads.h), each body writing only its own point's record (and its own rows of
// the derivatives); a point's result depends on nothing but the point, its last solution and
// the parameter values, so it is the same on any number of threads. The module's own solves
// then run point-parallel too, each on its context's scratch record with its own error word
// (the module-wide parameter values set to the primitives' for the whole stage and only read),
// and Newton from them point-parallel again. An aborting failure of a body is raised on the
// host's thread, at the end of its stage: that of the first point in order.
//
// A trial solve (TrySolvePrimitivePoints) runs each point's whole solve, the module's solve
// included, in one body, and the bodies stop as soon as a needed point is left unsolved: the
// points not yet reached are not worth solving when the trial is of no use without it (a trial
// step of a fit at which a fitted point has no solution, where every point may be at its
// slowest). The points are taken spread over their range (SpreadOrder), so that such a point is
// met early. The solutions become the points' starts only when the trial does not give up; when
// it does, every point is left as a pass that solved nothing, with the start it had, so that
// what the next solve starts from does not depend on which points the threads reached.
#include "numeric/primitive_eval.h"

#include "core/status.h"
#include "numeric/solver.h"
#include "numeric/threads.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace quellar {

using namespace prim;

namespace {

// For the time of a solve by the module's own solver: the parameter values are the
// primitives' and the error word is clear, as for a fresh pass; both are put back after,
// whatever happens, with the flag that says whether a solve read the error word.
class ModuleSolveScope {
 public:
  explicit ModuleSolveScope(const ParameterValues& a) : status_(Control.Status), read_(MainEval.statusRead) {
    const long na = BasicData.NAjustables;
    for (long p = 1; p <= na; ++p) {
      saved_[p] = ParameterList[p].Value;
      ParameterList[p].Value = a[p];
    }
    Control.Status = 0;
  }
  ~ModuleSolveScope() {
    const long na = BasicData.NAjustables;
    for (long p = 1; p <= na; ++p) ParameterList[p].Value = saved_[p];
    Control.Status = status_;
    MainEval.statusRead = read_;
  }
  ModuleSolveScope(const ModuleSolveScope&) = delete;
  ModuleSolveScope& operator=(const ModuleSolveScope&) = delete;

 private:
  ParameterValues saved_;
  int16_t status_;
  bool read_;
};

// The module's solve of point p from its bounds, as its passes start one, on record P in the
// running evaluation context, from a clear error word (the parameter values are the
// primitives' for the time of the solve: ModuleSolveScope). A floating-point fault leaves the
// point unsolved. True when the module solved it; `free` gets its values.
bool ModuleSolveOn(const PrimitivePoint& p, DataPoint& P, FreeValues& free) {
  *Eval().status = 0;
  P.Use = p.Use;
  P.Data = p.Data;
  P.Conditions = p.Conditions;
  P.ActiveCount = 0;
  bool solved = false;
  try {
    const long n = BasicData.NEspeces;
    P.Free = P.Data;
    EvaluateBounds(P);
    for (long s = 1; s <= n; ++s) P.Free[s] = P.FreeMax[s];
    EvaluateTotals(P);
    solved = SolvePoint(P) != 0;
    free = P.Free;
  } catch (const Abort& failure) {
    if (failure.code != kFloatingPoint) throw;
    ClearFaults();
    free = FreeValues{};
    return false;
  }
  return solved;
}

// Every species of point p has a bound above the threshold of zero.
bool BoundsPositive(const PrimitivePoint& p, const ParameterValues& a) {
  LoadPointCells(p, a);
  FreeValues bound;
  EvaluatePointBounds(p, bound);
  const bool fault = TakeFault();
  const long n = BasicData.NEspeces;
  for (long s = 1; s <= n; ++s)
    if (!Gt(bound[s], kTiny)) return false;
  return !fault;
}

// Whether a solution becomes the point's start at once (a solve), or only once the whole pass
// is known to stand (a trial, which takes them at its end).
enum class Starts { kTake, kLater };

// The result of point k's solve, written into its record.
void Record(PrimitivePoint& p, bool solved, const FreeValues& free, uint16_t pinned, const OutputValues& out,
            Starts starts = Starts::kTake) {
  p.Free = free;
  p.Pinned = pinned;
  p.Solved = ToBool16(solved);
  if (solved) {
    p.Computed = out;
    if (starts == Starts::kTake) {
      p.Start = free;
      p.StartPinned = pinned;
      p.HaveStart = true;
    }
  } else {
    p.Computed = OutputValues{};
  }
}

// Newton from `free` and `pinned`; the point's record takes the solution.
bool SolveFrom(PrimitivePoint& p, const ParameterValues& a, FreeValues free, uint16_t pinned, Starts starts) {
  OutputValues out{};
  if (!NewtonSolvePoint(p, a, free, pinned) || !PrimitiveOutputs(p, a, free, out)) return false;
  Record(p, true, free, pinned, out, starts);
  return true;
}

// Newton from the point's last solution, then (or when it has none) from the module's start,
// every free value at its bound; false when both fail.
bool SolveFromStart(PrimitivePoint& p, const ParameterValues& a, Starts starts = Starts::kTake) {
  if (p.HaveStart && SolveFrom(p, a, p.Start, p.StartPinned, starts)) return true;
  FreeValues bounds;
  LoadPointCells(p, a);
  EvaluatePointBounds(p, bounds);
  return !TakeFault() && SolveFrom(p, a, bounds, 0, starts);
}

// How a loop body ended for one point: an aborting failure is kept to be raised on the host's
// thread.
struct Outcome {
  bool again = false;  // to be solved from the module's solve
  bool failed = false;
  Abort failure{};
};

// Runs body(i) for i = 0..count-1: point-parallel on `threads` threads when worker contexts
// can be had, else in order on the host's thread.
template <class F>
void EachPoint(long count, int threads, F& body) {
  if (threads > 1 && !FaultPending() && WorkerContextsReady(threads)) {
    ForEachPoint(count, threads, body);
  } else {
    for (long i = 0; i < count; ++i) body(i);
  }
}

// Runs `work`, keeping an aborting failure in `o` (a body must not throw).
template <class F>
void Keep(Outcome& o, F&& work) {
  try {
    work();
  } catch (const Abort& a) {
    o.failed = true;
    o.failure = a;
  } catch (...) {
    o.failed = true;
    o.failure = Abort{kRangeError, "range error: unexpected failure"};
  }
}

// 0..n-1 in the order in which a trial solve takes the points: the indices bit-reversed (0, then
// the middle, then the quarters ...), so that the points that give it up are met early wherever
// they lie. They tend to sit together: the first points of each titration, where a species has
// no total, or the last, past an equivalence point.
std::vector<long> SpreadOrder(long n) {
  int bits = 0;
  while ((1L << bits) < n) ++bits;
  std::vector<long> order;
  order.reserve(static_cast<size_t>(n));
  for (long i = 0; i < (1L << bits); ++i) {
    long r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1L) << (bits - 1 - b);
    if (r < n) order.push_back(r);
  }
  return order;
}

int UsedThreads(int threads) { return threads > 0 ? std::min(threads, kMaxThreads) : ThreadCount(); }

// Newton from the module's solve of the point; the module's solution when Newton fails and
// the bounds allow it.
void SolveFromModule(PrimitivePoint& p, const ParameterValues& a, const FreeValues& moduleFree, bool moduleSolved,
                     Starts starts = Starts::kTake) {
  FreeValues free = moduleFree;
  uint16_t pinned = 0;
  OutputValues out{};
  bool solved = NewtonSolvePoint(p, a, free, pinned) && PrimitiveOutputs(p, a, free, out);
  if (!solved && moduleSolved && BoundsPositive(p, a)) {
    free = moduleFree;
    pinned = 0;
    solved = PrimitiveOutputs(p, a, free, out);
  }
  Record(p, solved, free, pinned, out, starts);
}

// Raises the aborting failure of the first point, in order, whose body kept one.
void RaiseFirst(const std::vector<Outcome>& outcome) {
  for (size_t i = 0; i < outcome.size(); ++i)
    if (outcome[i].failed) WithContext(PointContext(static_cast<long>(i) + 1), [&] { throw outcome[i].failure; });
}

// The module's solves of the points `again` (point numbers, in order): `free` and `solved`
// get each one's result. Point-parallel on `threads` threads when worker contexts can be
// had, each solve on its context's scratch record with its own error word; else in order on
// the host's thread, on the module's scratch record. A point's result depends only on the
// point and the parameter values, so it is the same either way. An aborting failure is
// raised at the end: that of the first point in order.
void ModuleSolves(const std::vector<long>& again, const ParameterValues& a, int threads,
                  std::vector<FreeValues>& free, std::vector<char>& solved) {
  const long count = static_cast<long>(again.size());
  if (threads > 1 && count > 1 && !FaultPending() && WorkerContextsReady(threads)) {
    ModuleSolveScope scope(a);
    std::vector<Outcome> outcome(again.size());
    auto body = [&](long i) {
      const size_t j = static_cast<size_t>(i);
      Keep(outcome[j], [&] { solved[j] = ModuleSolveOn(PrimitivePoints[again[j]], *Eval().upperEnd, free[j]) ? 1 : 0; });
    };
    ForEachPoint(count, threads, body);
    for (size_t j = 0; j < outcome.size(); ++j)
      if (outcome[j].failed) WithContext(PointContext(again[j]), [&] { throw outcome[j].failure; });
    return;
  }
  for (size_t j = 0; j < again.size(); ++j) {
    WithContext(PointContext(again[j]), [&] {
      ModuleSolveScope scope(a);
      solved[j] = ModuleSolveOn(PrimitivePoints[again[j]], PrimitiveScratchPoint, free[j]) ? 1 : 0;
    });
  }
}

}  // namespace

void KeepPointsAsRead() {
  const long nd = BasicData.NData;
  for (long k = 1; k <= nd; ++k) {
    const DataPoint& from = Points[k];
    PrimitivePoint& p = PrimitivePoints[k];
    p = PrimitivePoint{};
    p.Use = from.Use;
    p.Data = from.Data;
    p.Conditions = from.Conditions;
  }
}

void StartPrimitives() {
  Primitives = PrimitiveRec{};
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) Primitives.Values[p] = ParameterList[p].Value;
  const long nd = BasicData.NData;
  for (long k = 1; k <= nd; ++k) {
    PrimitivePoint& p = PrimitivePoints[k];
    p.Free = FreeValues{};
    p.Computed = OutputValues{};
    p.Pinned = 0;
    p.Solved = kFalse16;
    p.HaveStart = false;
  }
}

void SeedPrimitiveStarts() {
  const long nd = BasicData.NData;
  const long n = BasicData.NEspeces;
  for (long k = 1; k <= nd; ++k) {
    const DataPoint& from = Points[k];
    if (from.Use != 'Y' && from.Use != 'N') continue;  // a datum point's solve searches its datum
    bool usable = true;
    for (long s = 1; s <= n; ++s) usable = usable && Finite(from.Free[s]) && Ge(from.Free[s], 0);
    if (!usable) continue;
    PrimitivePoint& p = PrimitivePoints[k];
    p.Start = from.Free;
    p.StartPinned = 0;
    p.HaveStart = true;
  }
}

long SolvePrimitivePoints(int threads) {
  const ParameterValues a = Primitives.Values;
  Primitives.HaveSolution = false;  // until every point has its result
  const long nd = BasicData.NData > 0 ? BasicData.NData : 0;
  std::vector<Outcome> outcome(static_cast<size_t>(nd));
  auto body = [&](long i) {
    PrimitivePoint& p = PrimitivePoints[i + 1];
    Outcome& o = outcome[static_cast<size_t>(i)];
    if (!PrimitiveSolves(p.Use)) {
      Record(p, false, FreeValues{}, 0, OutputValues{});
      return;
    }
    Keep(o, [&] { o.again = !SolveFromStart(p, a); });
  };
  EachPoint(nd, UsedThreads(threads), body);
  RaiseFirst(outcome);

  // The points Newton could not solve: the module's solves, then Newton from them.
  std::vector<long> again;
  for (long k = 1; k <= nd; ++k)
    if (outcome[static_cast<size_t>(k - 1)].again) again.push_back(k);
  const long na = static_cast<long>(again.size());
  std::vector<FreeValues> moduleFree(again.size());
  std::vector<char> moduleSolved(again.size());
  ModuleSolves(again, a, UsedThreads(threads), moduleFree, moduleSolved);
  std::vector<Outcome> after(static_cast<size_t>(nd));
  auto fromModule = [&](long i) {
    const size_t j = static_cast<size_t>(i);
    const long k = again[j];
    Keep(after[static_cast<size_t>(k - 1)], [&] { SolveFromModule(PrimitivePoints[k], a, moduleFree[j], moduleSolved[j] != 0); });
  };
  if (na > 0) EachPoint(na, UsedThreads(threads), fromModule);
  RaiseFirst(after);
  Primitives.SolvedValues = a;
  Primitives.HaveSolution = true;
  long solved = 0;
  for (long k = 1; k <= nd; ++k) solved += PrimitivePoints[k].Solved != 0 ? 1 : 0;
  return solved;
}

long TrySolvePrimitivePoints(int threads, const int16_t* needed) {
  const ParameterValues a = Primitives.Values;
  Primitives.HaveSolution = false;  // until every point has its result
  const long nd = BasicData.NData > 0 ? BasicData.NData : 0;
  const int used = UsedThreads(threads);
  const bool parallel = used > 1 && !FaultPending() && WorkerContextsReady(used);
  std::vector<Outcome> outcome(static_cast<size_t>(nd));
  std::atomic<bool> givenUp{false};
  const std::vector<long> order = SpreadOrder(nd);
  // The whole solve of the j-th point in that order: Newton, then the module's solve and Newton
  // from it. In the parallel loop the module's solve works on the context's scratch record, the
  // parameter values being the primitives' for the whole loop; on the host's thread, on the
  // module's.
  auto body = [&](long j) {
    if (givenUp.load(std::memory_order_relaxed)) return;
    const long i = order[static_cast<size_t>(j)];
    PrimitivePoint& p = PrimitivePoints[i + 1];
    Outcome& o = outcome[static_cast<size_t>(i)];
    if (!PrimitiveSolves(p.Use)) {
      Record(p, false, FreeValues{}, 0, OutputValues{});
    } else {
      Keep(o, [&] {
        if (SolveFromStart(p, a, Starts::kLater)) return;
        FreeValues moduleFree;
        bool moduleSolved;
        if (parallel) {
          moduleSolved = ModuleSolveOn(p, *Eval().upperEnd, moduleFree);
        } else {
          ModuleSolveScope scope(a);
          moduleSolved = ModuleSolveOn(p, PrimitiveScratchPoint, moduleFree);
        }
        SolveFromModule(p, a, moduleFree, moduleSolved, Starts::kLater);
      });
    }
    if (o.failed || (needed[i] != 0 && p.Solved == 0)) givenUp.store(true, std::memory_order_relaxed);
  };
  if (parallel) {
    ModuleSolveScope scope(a);
    ForEachPoint(nd, used, body);
  } else {
    for (long j = 0; j < nd && !givenUp.load(std::memory_order_relaxed); ++j) body(j);
  }
  RaiseFirst(outcome);

  if (givenUp.load(std::memory_order_relaxed)) {
    for (long k = 1; k <= nd; ++k) {
      PrimitivePoint& p = PrimitivePoints[k];
      p.Free = p.HaveStart ? p.Start : FreeValues{};
      p.Pinned = p.HaveStart ? p.StartPinned : 0;
      p.Solved = kFalse16;
      p.Computed = OutputValues{};
    }
    return -1;
  }
  long solved = 0;
  for (long k = 1; k <= nd; ++k) {
    PrimitivePoint& p = PrimitivePoints[k];
    if (p.Solved == 0) continue;
    ++solved;
    p.Start = p.Free;
    p.StartPinned = p.Pinned;
    p.HaveStart = true;
  }
  Primitives.SolvedValues = a;
  Primitives.HaveSolution = true;
  return solved;
}

void PrimitiveDerivatives(int threads, double* d) {
  const long nd = BasicData.NData > 0 ? BasicData.NData : 0;
  const long no = BasicData.NSorties;
  const long na = BasicData.NAjustables;
  const long width = no * na;
  std::fill_n(d, nd * width, 0.0);
  if (!Primitives.HaveSolution || width == 0) return;
  const ParameterValues& a = Primitives.SolvedValues;
  Matrix T;
  TieDirections(a, T);
  auto moves = std::make_unique<TieMoves>();
  TieMovesOf(T, *moves);
  std::vector<Outcome> outcome(static_cast<size_t>(nd));
  auto body = [&](long i) {
    const PrimitivePoint& p = PrimitivePoints[i + 1];
    if (p.Solved == 0) return;
    Outcome& o = outcome[static_cast<size_t>(i)];
    Keep(o, [&] {
      Real values[kMaxOutputs * kMaxParameters];
      PointDerivatives(p, a, *moves, values);
      for (long j = 0; j < width; ++j) d[i * width + j] = static_cast<double>(values[j]);
    });
  };
  EachPoint(nd, UsedThreads(threads), body);
  RaiseFirst(outcome);
}

}  // namespace quellar
