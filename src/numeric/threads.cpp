// The worker threads, their evaluation contexts and the point-parallel loop
// (numeric/threads.h says what they are for and how they end).
#include "numeric/threads.h"

#include "core/failure.h"
#include "platform/fpenv.h"
#include "platform/forked_threads.h"
#include "symbolic/compil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace quellar {
namespace {

// ---- the thread count ---------------------------------------------------------------------

std::atomic<int> Setting{0};

int FromEnvironment() {
  const char* v = std::getenv("QUELLAR_THREADS");
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n > 0) ? static_cast<int>(std::min<long>(n, kMaxThreads)) : 0;
}

// ---- the worker contexts --------------------------------------------------------------------

struct WorkerContext {
  EvalContext eval;
  ValueCells cells;
  FormulaSet formulas;
  int16_t status;
  DataPoint upperEnd, lowerEnd;
  Matrix newton;
  std::vector<CompilPtr> owned;  // every relocated record, released with the context

  WorkerContext() : eval{}, cells{}, formulas{}, status(0) {
    eval = EvalContext{&cells, &formulas, 0, false, false, &status, false, &upperEnd, &lowerEnd, &newton};
  }
  ~WorkerContext() {
    for (CompilPtr f : owned) FreeCompil(f);
  }
  WorkerContext(const WorkerContext&) = delete;
  WorkerContext& operator=(const WorkerContext&) = delete;

  // A copy of `formula` on these cells; false when it cannot be relocated.
  bool Relocate(const Compil* formula, CompilPtr& copy) {
    copy = RelocateCompil(formula, Cells, cells, owned);
    return formula == nullptr || copy != nullptr;
  }
  bool RelocateModel() {
    bool ok = true;
    for (long s = 1; s <= kMaxSpecies; ++s) {
      const Species& sp = SpeciesList[s];
      SpeciesFormulas& f = formulas.species[s];
      ok = ok && Relocate(sp.Der, f.Der) && Relocate(sp.FDer, f.FDer) && Relocate(sp.Tot, f.Tot) &&
           Relocate(sp.Max, f.Max);
      for (long t = 1; t <= kMaxSpecies; ++t) ok = ok && Relocate(sp.SDer[t], f.SDer[t]);
    }
    for (long o = 1; o <= kMaxOutputs; ++o) ok = ok && Relocate(BasicData.Res[o], formulas.Res[o]);
    if (ok) GenerateNativeCode(owned);
    return ok;
  }
};

// Context 0 serves the calling thread, context i the pool's worker i.
std::vector<std::unique_ptr<WorkerContext>> Contexts;
bool RelocationFailed = false;
uint64_t ContextsGeneration = 0;  // FormulaGeneration when the contexts were made

// ---- the pool -----------------------------------------------------------------------------------
// A loop is published in one word, its claim word: the loop's serial number, the workers
// taking part, the item count and the next item. A thread takes an item by advancing the
// next item while the serial is still its loop's and items remain, so an item is taken once,
// and a thread holding an item knows that its loop is not over: the loop's body, data and
// contexts stay as published until it has done it. The loop is over when all of its items
// are done; the calling thread waits for that, not for every worker: a worker that wakes
// late finds nothing left to take and goes back to sleep without touching the loop.
// Sleeping and waking go through two counters of their own (the bell a new loop rings, the
// items done), waited on and notified without a lock.
//
// Loops come in bursts: the passes of a fit follow each other with a little work of the host's
// thread between them. So a thread that finds nothing to do watches its counter for a short
// while before it sleeps: the next loop then starts without a system call to wake the workers
// and without the latency of their waking, which on a virtual machine costs more than a short
// loop of points. A thread that sees nothing within kSpinTime sleeps as before.

constexpr uint64_t ClaimWord(uint64_t serial, int workers, long count, long next) {
  return (serial & 0xFFFFFF) << 40 | static_cast<uint64_t>(workers) << 32 | static_cast<uint64_t>(count) << 16 |
         static_cast<uint64_t>(next);
}
constexpr uint64_t SerialOf(uint64_t w) { return w >> 40; }
constexpr int WorkersOf(uint64_t w) { return static_cast<int>(w >> 32 & 0xFF); }
constexpr long CountOf(uint64_t w) { return static_cast<long>(w >> 16 & 0xFFFF); }
constexpr long NextOf(uint64_t w) { return static_cast<long>(w & 0xFFFF); }
constexpr long kMaxLoopItems = 0xFFFF;
static_assert(kMaxThreads < 256, "the workers of a loop in one byte of its claim word");

constexpr auto kSpinTime = std::chrono::microseconds(200);

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Until `counter` differs from `seen`: watched for up to kSpinTime, then waited on.
void AwaitChange(const std::atomic<uint32_t>& counter, uint32_t seen) {
  if (counter.load(std::memory_order_acquire) != seen) return;
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (int i = 1;; ++i) {
    CpuRelax();
    if (counter.load(std::memory_order_acquire) != seen) return;
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  counter.wait(seen, std::memory_order_acquire);
}

struct Pool;
Pool& ThePool();

struct Pool {
  std::mutex lock;  // starting and stopping the threads
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> bell{0};  // rung for every loop and for the stop
  alignas(64) std::atomic<uint64_t> claims{0};
  alignas(64) std::atomic<uint32_t> done{0};  // items of the running loop done
  uint64_t serial = 0;
  // The running loop, as published.
  PointBody body = nullptr;
  void* data = nullptr;

  ~Pool() { Stop(); }

#if !defined(_WIN32)
  Pool() { pthread_atfork(nullptr, nullptr, [] { ThePool().ForgetWorkers(); }); }

  // In a process made by fork, the parent's workers do not exist (platform/forked_threads.h):
  // the next loop starts workers of its own.
  void ForgetWorkers() {
    for (std::thread& t : threads) SetAside(t);
    threads.clear();
  }
#endif

  // The next items of loop `loop` for worker `id`, [first, first + taken), or 0 taken when it
  // has none to give. A claim takes an eighth of the remaining items' share of each thread
  // (at least one): few claims while much is left, single items toward the end, so that the
  // threads end together.
  long Claim(uint64_t loop, int id, long& first) {
    uint64_t w = claims.load(std::memory_order_acquire);
    for (;;) {
      const long next = NextOf(w), count = CountOf(w);
      if (SerialOf(w) != loop || id > WorkersOf(w) || next >= count) return 0;
      const long taken = std::max(1L, (count - next) / (8L * (WorkersOf(w) + 1)));
      if (claims.compare_exchange_weak(w, w + static_cast<uint64_t>(taken), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        first = next;
        return taken;
      }
    }
  }

  // Runs the items of loop `loop` that this thread can take, in its context.
  void Share(uint64_t loop, int id) {
    long first = 0;
    long taken = Claim(loop, id, first);
    if (taken == 0) return;
    WorkerContext& c = *Contexts[static_cast<size_t>(id)];
    const long count = CountOf(claims.load(std::memory_order_relaxed));
    EvalContext* saved = CurrentEval;
    CurrentEval = &c.eval;
    InstallModuleFpEnvironment();
    long ran = 0;
    for (; taken > 0; taken = Claim(loop, id, first)) {
      for (long i = first; i < first + taken; ++i) {
        c.eval.SpeciesDepth = 0;
        c.eval.FreeLoadsOnly = false;
        c.eval.deferChecks = false;
        c.eval.statusRead = false;
        ClearFaults();
        body(i, data);
      }
      ran += taken;
    }
    ClearFaults();
    CurrentEval = saved;
    // The last items of the loop end it: nothing of the loop is touched after this.
    if (done.fetch_add(static_cast<uint32_t>(ran), std::memory_order_acq_rel) + static_cast<uint32_t>(ran) ==
        static_cast<uint32_t>(count))
      done.notify_all();
  }

  void Work(int id, uint32_t rung) {
    for (;;) {
      AwaitChange(bell, rung);
      rung = bell.load(std::memory_order_acquire);
      if (stop.load(std::memory_order_acquire)) return;
      Share(SerialOf(claims.load(std::memory_order_acquire)), id);
    }
  }

  void Run(long n, int used, PointBody b, void* d) {
    {
      std::lock_guard<std::mutex> g(lock);
      while (static_cast<int>(threads.size()) < used - 1) {
        const int id = static_cast<int>(threads.size()) + 1;
        const uint32_t rung = bell.load(std::memory_order_relaxed);
        threads.emplace_back([this, id, rung] { Work(id, rung); });
      }
    }
    body = b;
    data = d;
    done.store(0, std::memory_order_relaxed);
    const uint64_t loop = ++serial & 0xFFFFFF;
    claims.store(ClaimWord(loop, used - 1, n, 0), std::memory_order_release);
    if (used > 1) {
      bell.fetch_add(1, std::memory_order_release);
      bell.notify_all();
    }
    Share(loop, 0);
    for (uint32_t d0 = done.load(std::memory_order_acquire); d0 != static_cast<uint32_t>(n);
         d0 = done.load(std::memory_order_acquire))
      AwaitChange(done, d0);
  }

  void Stop() {
    std::lock_guard<std::mutex> g(lock);
    stop.store(true, std::memory_order_release);
    bell.fetch_add(1, std::memory_order_release);
    bell.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
    stop.store(false, std::memory_order_relaxed);
  }
};

Pool& ThePool() {
#if defined(_WIN32)
  // A DLL's static destructors run under the loader lock, and at the process's exit after
  // its other threads are gone: joining the workers there never returns. The pool is left to
  // the process; Fin ends the workers (a host that set more than one thread calls Fin before
  // it unloads the DLL).
  static Pool& pool = *new Pool;
#else
  static Pool pool;  // its destructor ends the workers when the library is unloaded
#endif
  return pool;
}

}  // namespace

void SetThreadSetting(int n) { Setting.store(std::clamp(n, 0, kMaxThreads)); }
int ThreadSetting() { return Setting.load(); }

int ThreadCount() {
  int n = Setting.load();
  if (n == 0) n = FromEnvironment();
#if defined(_WIN32)
  // The Windows hosts call the DLL's entry points as they always have: on their own thread,
  // unless QUELLAR_THREADS asks for more.
  if (n == 0) n = 1;
#endif
  if (n == 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, kMaxThreads);
}

bool WorkerContextsReady(int threads) {
  if (ContextsGeneration != FormulaGeneration) ReleaseWorkerContexts();
  if (RelocationFailed) return false;
  while (static_cast<int>(Contexts.size()) < threads) {
    auto c = std::make_unique<WorkerContext>();
    if (!c->RelocateModel()) {
      ReleaseWorkerContexts();
      RelocationFailed = true;
      ContextsGeneration = FormulaGeneration;
      return false;
    }
    Contexts.push_back(std::move(c));
  }
  // Relocating compiled nothing, but releasing a failed copy counts: take the count now.
  ContextsGeneration = FormulaGeneration;
  return true;
}

void ReleaseWorkerContexts() {
  Contexts.clear();
  RelocationFailed = false;
  ContextsGeneration = FormulaGeneration;
}

void StopWorkers() { ThePool().Stop(); }

void ForEachPoint(long count, int threads, PointBody body, void* data) {
  if (count <= 0) return;
  if (count > kMaxLoopItems) RaiseIndex(count, 1, kMaxLoopItems);
  threads = static_cast<int>(std::min<long>(threads, count));
  ThePool().Run(count, std::max(threads, 1), body, data);
}

}  // namespace quellar
