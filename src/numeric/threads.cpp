// The worker threads, their evaluation contexts and the point-parallel loop
// (numeric/threads.h says what they are for and how they end).
#include "numeric/threads.h"

#include "platform/fpenv.h"
#include "symbolic/compil.h"

#include <algorithm>
#include <atomic>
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

struct Pool {
  std::mutex lock;
  std::condition_variable wake, finished;
  std::vector<std::thread> threads;
  bool stop = false;
  long generation = 0;
  // The running loop.
  int workers = 0;  // workers taking part (1..workers)
  int remaining = 0;
  PointBody body = nullptr;
  void* data = nullptr;
  long count = 0;
  std::atomic<long> next{0};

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

  void Work(int id) {
    long seen = 0;
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      wake.wait(held, [&] { return stop || (generation != seen && id <= workers); });
      if (stop) return;
      seen = generation;
      held.unlock();
      Share(*Contexts[static_cast<size_t>(id)]);
      held.lock();
      if (--remaining == 0) finished.notify_one();
    }
  }

  void Run(long n, int used, PointBody b, void* d) {
    {
      std::lock_guard<std::mutex> g(lock);
      while (static_cast<int>(threads.size()) < used - 1) {
        const int id = static_cast<int>(threads.size()) + 1;
        threads.emplace_back([this, id] { Work(id); });
      }
      body = b;
      data = d;
      count = n;
      next.store(0, std::memory_order_relaxed);
      workers = used - 1;
      remaining = used - 1;
      ++generation;
    }
    wake.notify_all();
    EvalContext* saved = CurrentEval;
    Share(*Contexts[0]);
    CurrentEval = saved;
    std::unique_lock<std::mutex> held(lock);
    finished.wait(held, [&] { return remaining == 0; });
    workers = 0;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> g(lock);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
    stop = false;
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
