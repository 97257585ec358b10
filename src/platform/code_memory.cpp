/*
 * Copies generated code into a private read-write anonymous mapping, then makes it read-execute;
 * other builds make no blocks. NewCodeMemory starts the user count at one, AcquireCode adds one,
 * and ReleaseCode unmaps and frees the block when the count reaches zero.
 */
#include "platform/code_memory.h"

#include <cstring>

#if defined(__x86_64__) && defined(__linux__)
#include <sys/mman.h>
#define QUELLAR_HAVE_CODE_MEMORY 1
#else
#define QUELLAR_HAVE_CODE_MEMORY 0
#endif

namespace quellar {

struct CodeMemory {
  void* base;
  size_t size;  // bytes mapped
  long users;
};

#if QUELLAR_HAVE_CODE_MEMORY

bool CodeMemoryAvailable() { return true; }

CodeMemory* NewCodeMemory(const unsigned char* code, size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, code, size);
  // A failed protection change unmaps the copy and returns null.
  if (mprotect(p, size, PROT_READ | PROT_EXEC) != 0) {
    munmap(p, size);
    return nullptr;
  }
  return new CodeMemory{p, size, 1};
}

void ReleaseCode(CodeMemory* block) {
  // A block acquired once and released twice is unmapped on the second call.
  if (block == nullptr || --block->users > 0) return;
  munmap(block->base, block->size);
  delete block;
}

#else

bool CodeMemoryAvailable() { return false; }
CodeMemory* NewCodeMemory(const unsigned char*, size_t) { return nullptr; }
void ReleaseCode(CodeMemory* block) {
  if (block != nullptr && --block->users <= 0) delete block;
}

#endif

const void* CodeAt(const CodeMemory* block, size_t offset) { return static_cast<const char*>(block->base) + offset; }

void AcquireCode(CodeMemory* block) { ++block->users; }

}  // namespace quellar
