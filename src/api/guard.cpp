#include "api/guard.h"

#include "core/state.h"

#include <string>

namespace quellar {

void RequireBlock(const void* block, const char* name) {
  if (block == nullptr) RaiseRange(std::string(name) + " address is nil");
}

namespace {

// The calling thread's slot, taken when it has none (inside a call: under the entry lock).
FailureSlot& OwnSlot() noexcept {
  if (ThreadSerial == 0) ThreadSerial = ++ThreadSerials;
  for (FailureSlot& slot : FailureSlots.item)
    if (slot.owner == ThreadSerial) return slot;
  FailureSlot& slot = FailureSlots[NextFailureSlot];
  NextFailureSlot = NextFailureSlot % kFailureSlots + 1;
  slot.owner = ThreadSerial;
  return slot;
}

// "entry: message" into `text`; a message too long for it is cut before a whole UTF-8
// character and ended with "...".
void StoreFailureText(char (&text)[kFailureTextSize], const char* entry, const char* message) noexcept {
  const size_t room = kFailureTextSize - 4;  // "..." and the terminating zero
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  size_t n = 0;
  bool cut = false;
  for (const char* part : {entry, ": ", message})
    for (const char* c = part; *c != '\0' && !cut; ++c) {
      if (n < room) {
        text[n++] = *c;
        continue;
      }
      cut = true;
      if (continuation(*c)) {  // in the middle of a character: drop the part of it kept
        while (n > 0 && continuation(text[n - 1])) --n;
        if (n > 0) --n;
      }
    }
  if (cut) text[n++] = '.', text[n++] = '.', text[n++] = '.';
  text[n] = '\0';
}

}  // namespace

void RecordCompleted() noexcept {
  FailureSlot& slot = OwnSlot();
  slot.text[0] = '\0';
  slot.info = QuellarFailure{};
}

int RecordFailure(const char* entry, int entry_code, const char* message, int code, const Abort* failure) noexcept {
  FailureSlot& slot = OwnSlot();
  slot.info = QuellarFailure{code, entry_code, failure ? failure->formula : 0, failure ? failure->formula_index : 0,
                             failure ? failure->point : 0};
  StoreFailureText(slot.text, entry, message);
  return code;
}

// The calling thread's slot, or null when it has none (it made no call, or more than
// kFailureSlots other threads have called since).
const FailureSlot* FindOwnSlot() noexcept {
  if (ThreadSerial == 0) return nullptr;
  for (const FailureSlot& slot : FailureSlots.item)
    if (slot.owner == ThreadSerial) return &slot;
  return nullptr;
}

}  // namespace quellar

extern "C" {

const char* QUELLAR_CALL Quellar_LastFailure(void) {
  const quellar::FailureSlot* slot = quellar::FindOwnSlot();
  return slot != nullptr ? slot->text : "";
}

void Quellar_LastFailureInfo(QuellarFailure* info) {
  if (info == nullptr) return;
  const quellar::FailureSlot* slot = quellar::FindOwnSlot();
  *info = slot != nullptr ? slot->info : QuellarFailure{};
}

}  // extern "C"
