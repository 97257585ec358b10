/*
 * Keeps the last failure that Guarded records for the host. RecordCompleted empties it after a
 * completed call; RecordFailure fills in the code, the entry, the formula and point context, and
 * the message. The two exported readers then hand these to the host.
 */
#include "api/guard.h"

#include "core/state.h"

#include <string>

namespace quellar {

void RequireBlock(const void* block, const char* name) {
  if (block == nullptr) RaiseRange(std::string(name) + " address is nil");
}

void RecordCompleted() noexcept {
  LastFailure.clear();
  LastFailureInfo = QuellarFailure{};
}

// A message that cannot be stored is left empty rather than let anything escape.
int RecordFailure(const char* entry, int entry_code, const char* message, int code, const Abort* failure) noexcept {
  LastFailureInfo = QuellarFailure{code, entry_code, failure ? failure->formula : 0,
                                   failure ? failure->formula_index : 0, failure ? failure->point : 0};
  try {
    LastFailure = entry;
    LastFailure += ": ";
    LastFailure += message;
  } catch (...) {
    LastFailure.clear();
  }
  return code;
}

}  // namespace quellar

extern "C" {

// The returned pointer is valid only until the next entry call changes LastFailure.
const char* QUELLAR_CALL Quellar_LastFailure(void) { return quellar::LastFailure.c_str(); }

void Quellar_LastFailureInfo(QuellarFailure* info) {
  if (info != nullptr) *info = quellar::LastFailureInfo;
}

}  // extern "C"
