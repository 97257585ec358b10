// The per-thread layer: evaluation contexts of the module's worker threads and the loop
// that spreads the points of a pass over them.
//
// An evaluation context (EvalContext, core/state.h) holds what evaluating the model's
// formulas for one point writes: the value cells, the compiled formulas bound to those
// cells, the depth of the list operations, the solver's scratch (Newton matrix, bisection
// ends) and the error word the solver adds to. The host's thread evaluates in the module's
// own context (MainEval: Cells, the model's formulas, Control.Status). Each worker has a
// context of its own, made for the current model by relocating every compiled formula of
// the model onto the worker's cells (RelocateCompil); the constant pool, the model tables
// and the index lists are shared and only read during a parallel loop.
//
// ForEachPoint(count, body) runs body(i) for i = 0..count-1, on ThreadCount() threads: the
// calling thread and the pool's workers. While it runs, each thread evaluates in a worker
// context (the calling thread too: the module's own context is left as it was), with the
// module's floating-point environment installed and the fault flags of the thread its own.
// The body gets the context as Eval(), with deferChecks off and statusRead false; what it
// writes of the model tables is its own business: the rule of every pass that uses the
// loop is that a body writes only into a result record of its own index, and the calling
// thread, after the loop, applies the results in point order (taking over on the host's
// thread in the module's own context wherever a result depends on what an earlier point
// did: a fault, a changed error word). The loop is not reentrant.
//
// Threads: the pool starts its workers at the first loop that needs them; between loops
// they watch for the next one for a fraction of a millisecond, then sleep. Each thread takes
// the loop's items a few at a time, fewer as the loop nears its end, and the loop is over
// when its items are done: a worker that wakes after the others have taken every item does
// not hold it up. The workers stay from one model to
// the next: StopWorkers (the unloading of the library; on Windows also Fin) ends them and
// waits until they have ended, and the next loop starts them again. A process made by fork
// has none of its parent's workers: its first loop starts its own. Worker contexts live
// until ReleaseWorkerContexts (every release of the model's formulas).
#pragma once

#include "core/state.h"

#include <cstdint>

namespace quellar {

// Most threads a loop uses.
constexpr int kMaxThreads = 64;

// The thread count setting: 0 (the default) takes the environment variable QUELLAR_THREADS
// when it holds a positive number, else the machine's processors; n > 0 takes n; at most
// kMaxThreads. 1 runs every loop on the calling thread.
void SetThreadSetting(int n);
int ThreadSetting();
int ThreadCount();

// True when the worker contexts for the current model can be made (every compiled formula
// relocates); makes them for `threads` threads when missing. False leaves the passes on
// the host's thread.
bool WorkerContextsReady(int threads);
void ReleaseWorkerContexts();
void StopWorkers();

// A loop body: a plain function and its data.
using PointBody = void (*)(long index, void* data);
// Runs body(i, data) for i = 0..count-1 on `threads` threads (see above); count is at most
// 65535 (more is the range error). A body must not throw: it catches its own failures and
// records them in its result.
void ForEachPoint(long count, int threads, PointBody body, void* data);
template <class F>
void ForEachPoint(long count, int threads, F& body) {
  ForEachPoint(count, threads, [](long i, void* d) { (*static_cast<F*>(d))(i); }, &body);
}

}  // namespace quellar
