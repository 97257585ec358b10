// Memory for machine code that the module generates at run time. The code is written into
// memory that is writable and not executable, which is then made executable and read-only:
// no page is ever writable and executable at once. A platform without such memory (or one
// that refuses it) gives none, and the caller keeps its portable path.
#pragma once

#include <cstddef>

namespace quellar {

// A block of executable code, shared by the users that AcquireCode counts.
struct CodeMemory;

// True when this build can make executable memory at all (x86-64 with mmap).
bool CodeMemoryAvailable();
// A new block holding a copy of `size` bytes of code, executable, with one user; null when
// the platform gives no executable memory.
CodeMemory* NewCodeMemory(const unsigned char* code, size_t size);
// The address of byte `offset` of the block's code.
const void* CodeAt(const CodeMemory* block, size_t offset);
// One more user of the block; ReleaseCode drops one and unmaps the block with its last.
void AcquireCode(CodeMemory* block);
void ReleaseCode(CodeMemory* block);

}  // namespace quellar
