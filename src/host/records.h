// Fields of the host's blocks (call record, parameter block, point-file records), read and
// written at their byte offsets, little-endian, whatever the alignment of the block.
#pragma once

#include "host/quellar.h"

#include <cstddef>
#include <cstring>

namespace quellar {

template <class T>
inline T ReadField(const void* block, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(block) + offset, sizeof v);
  return v;
}

template <class T>
inline void WriteField(void* block, size_t offset, T v) {
  std::memcpy(static_cast<unsigned char*>(block) + offset, &v, sizeof v);
}

inline Variant* SlotAt(void* block, size_t offset) {
  return reinterpret_cast<Variant*>(static_cast<unsigned char*>(block) + offset);
}

}  // namespace quellar
