// What the exported model primitives (include/quellar_model.h) share: each runs its body
// through PrimitiveCall, which is Guarded (api/guard.h) with the model checked first and
// the value cells put back afterwards, so that an entry point that reads a cell it did not
// load sees what it would have seen without the primitive call.
#pragma once

#include "api/guard.h"
#include "core/state.h"
#include "quellar_model.h"

#include <cstdint>

namespace quellar {

// The range error unless a Calcul_initial has completed with every formula compiled and no
// Fin has released them since.
void RequireModel(const char* entry);
// The range error unless `count` is `expected`.
void RequireCount(int32_t count, long expected, const char* what);
// The range error for a negative thread count (0 is the default count).
void RequireThreads(int32_t threads);
// The range error for a nil array that would receive or give `count` values.
void RequireArray(const void* array, long count, const char* what);

class CellsKept {
 public:
  CellsKept() : saved_(Cells) {}
  ~CellsKept() { Cells = saved_; }
  CellsKept(const CellsKept&) = delete;
  CellsKept& operator=(const CellsKept&) = delete;

 private:
  ValueCells saved_;
};

template <class F>
int PrimitiveCall(const char* entry, int entry_code, F&& body) noexcept {
  return Guarded(entry, entry_code, [&] {
    RequireModel(entry);
    CellsKept kept;
    body();
  });
}

}  // namespace quellar
