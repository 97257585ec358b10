// The worker threads, their evaluation contexts and the point-parallel loop
// (numeric/threads.h says what they are for and how they end).
#include "numeric/threads.h"

#include "platform/fpenv.h"
#include "symbolic/compil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
// A loop is published as a ticket: its serial number and the number of workers taking part.
// Between loops a worker first watches the ticket for a while (the passes of a call follow
// each other within a fraction of a millisecond, and waking a sleeping thread costs more),
// then sleeps until the next loop wakes it. The calling thread, done with its share, waits
// for the last worker the same way.

// How long a worker watches for the next loop, and the calling thread for the end of its loop,
// before sleeping.
constexpr std::chrono::microseconds kWatchWork{200};
constexpr std::chrono::microseconds kWatchEnd{1000};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Watches `ready` for `span`; true as soon as it holds.
template <class F>
bool Watch(F&& ready, std::chrono::microseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

constexpr uint64_t TicketOf(uint64_t serial, int workers) { return serial << 8 | static_cast<uint64_t>(workers); }
constexpr int WorkersOf(uint64_t ticket) { return static_cast<int>(ticket & 0xFF); }
static_assert(kMaxThreads < 256, "the workers of a loop in the ticket's low byte");

struct Pool {
  std::mutex lock;
  std::condition_variable wake, finished;
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> ticket{0};
  uint64_t serial = 0;
  // The running loop.
  std::atomic<int> remaining{0};  // workers taking part that have not finished
  PointBody body = nullptr;
  void* data = nullptr;
  long count = 0;
  alignas(64) std::atomic<long> next{0};
  char pad[64 - sizeof(std::atomic<long>)];

  ~Pool() { Stop(); }

  void Share(WorkerContext& c) {
    CurrentEval = &c.eval;
    InstallModuleFpEnvironment();
    for (long i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      c.eval.SpeciesDepth = 0;
      c.eval.FreeLoadsOnly = false;
      c.eval.deferChecks = false;
      c.eval.statusRead = false;
      ClearFaults();
      body(i, data);
    }
    ClearFaults();
    CurrentEval = &MainEval;
  }

  // `seen`: the ticket when the worker was made (it takes part from the next one on).
  void Work(int id, uint64_t seen) {
    for (;;) {
      auto ready = [&] {
        return stop.load(std::memory_order_acquire) || ticket.load(std::memory_order_acquire) != seen;
      };
      if (!Watch(ready, kWatchWork)) {
        std::unique_lock<std::mutex> held(lock);
        wake.wait(held, ready);
      }
      if (stop.load(std::memory_order_acquire)) return;
      seen = ticket.load(std::memory_order_acquire);
      if (id > WorkersOf(seen)) continue;  // not taking part in this loop
      Share(*Contexts[static_cast<size_t>(id)]);
      if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> g(lock);
        finished.notify_one();
      }
    }
  }

  void Run(long n, int used, PointBody b, void* d) {
    {
      std::lock_guard<std::mutex> g(lock);
      const uint64_t before = ticket.load(std::memory_order_relaxed);
      while (static_cast<int>(threads.size()) < used - 1) {
        const int id = static_cast<int>(threads.size()) + 1;
        threads.emplace_back([this, id, before] { Work(id, before); });
      }
      body = b;
      data = d;
      count = n;
      next.store(0, std::memory_order_relaxed);
      remaining.store(used - 1, std::memory_order_relaxed);
      ticket.store(TicketOf(++serial, used - 1), std::memory_order_release);
    }
    wake.notify_all();
    EvalContext* saved = CurrentEval;
    Share(*Contexts[0]);
    CurrentEval = saved;
    auto done = [&] { return remaining.load(std::memory_order_acquire) == 0; };
    if (!Watch(done, kWatchEnd)) {
      std::unique_lock<std::mutex> held(lock);
      finished.wait(held, done);
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> g(lock);
      stop.store(true, std::memory_order_release);
    }
    wake.notify_all();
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
  threads = static_cast<int>(std::min<long>(threads, count));
  ThePool().Run(count, std::max(threads, 1), body, data);
}

}  // namespace quellar
