// The C boundary. Each exported entry point is a thin wrapper around its body:
//
//   return Guarded("Calcul_final", QUELLAR_ENTRY_CALCUL_FINAL, [&] { ... });
//
// Guarded waits until no other thread is inside an entry point (the entry points run one at
// a time), installs the module's floating-point environment, runs the body inside one try,
// turns an aborting failure into the call's return code, message and context (what
// Quellar_LastFailure and Quellar_LastFailureInfo give), and gives the host its own
// floating-point environment back, also after a failure. Nothing unwinds across the C
// boundary.
#pragma once

#include "core/failure.h"
#include "core/state.h"
#include "platform/fpenv.h"

#include <mutex>
#include <new>

namespace quellar {

// The range error for a block address that is nil, naming the block.
void RequireBlock(const void* block, const char* name);

// The last failure of the calling thread after a completed call: none.
void RecordCompleted() noexcept;
// The last failure after a failed call of entry `entry` (QUELLAR_ENTRY_*): "entry: message",
// the code and the context of `failure` when known. Returns the code.
int RecordFailure(const char* entry, int entry_code, const char* message, int code,
                  const Abort* failure) noexcept;
// The calling thread's last failure, null when the module keeps none for it.
const FailureSlot* FindOwnSlot() noexcept;

template <class F>
int Guarded(const char* entry, int entry_code, F&& body) noexcept {
  std::lock_guard<std::mutex> one_call_at_a_time(EntryLock);
  FpScope scope;
  try {
    body();
    RecordCompleted();
    return 0;
  } catch (const Abort& a) {
    return RecordFailure(entry, entry_code, a.message.c_str(), a.code, &a);
  } catch (const std::bad_alloc&) {
    return RecordFailure(entry, entry_code, "range error: out of memory", kRangeError, nullptr);
  } catch (...) {
    return RecordFailure(entry, entry_code, "range error: unexpected failure", kRangeError, nullptr);
  }
}

}  // namespace quellar
