// Fields of the host's blocks (call record, parameter block, species block, point-file
// records), read and written at their byte offsets (the QR_, QP_, QS_ and QF_ names of
// quellar.h), little-endian, whatever the alignment of the block.
#pragma once

#include "core/real.h"
#include "quellar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellar {

template <class T>
inline T ReadField(const void* block, long offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(block) + offset, sizeof v);
  return v;
}

template <class T>
inline void WriteField(void* block, long offset, T v) {
  std::memcpy(static_cast<unsigned char*>(block) + offset, &v, sizeof v);
}

// A double of a block or of the point file as an 80-bit real. A signalling not-a-number
// is made quiet first, so that a value that is not a number flows through without
// raising the invalid-operation flag on its conversion.
inline Real ReadReal(const void* block, long offset) {
  uint64_t bits = ReadField<uint64_t>(block, offset);
  if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0)
    bits |= 0x0008000000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return static_cast<Real>(d);
}

// An 80-bit real rounded to double. A value too large for a double sets the overflow
// flag; callers check the flags (CheckFaults) after their conversions.
inline void WriteReal(void* block, long offset, Real v) { WriteField<double>(block, offset, static_cast<double>(v)); }

// The VARIANT slot at a byte offset of a block.
inline Variant* SlotAt(void* block, long offset) {
  return reinterpret_cast<Variant*>(static_cast<unsigned char*>(block) + offset);
}

}  // namespace quellar
