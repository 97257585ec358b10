// Byte access to the blocks the program shares with the module: numbers at the byte offsets of
// quellar.h (little-endian, as the machine stores them), and the VARIANT slots that carry texts,
// converted between the program's UTF-8 and the module's UTF-16.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "quellar.h"

namespace qcli {

template <class T>
void Put(unsigned char* block, size_t offset, T value) {
  std::memcpy(block + offset, &value, sizeof value);
}

template <class T>
T Get(const unsigned char* block, size_t offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

// The VARIANT slot at `offset` of a block.
inline Variant* SlotAt(unsigned char* block, size_t offset) { return reinterpret_cast<Variant*>(block + offset); }
inline const Variant* SlotAt(const unsigned char* block, size_t offset) {
  return reinterpret_cast<const Variant*>(block + offset);
}

// A VARIANT holding a newly allocated string of `text`; the caller clears it.
Variant StringVariant(const std::string& text);
// The string a VARIANT holds, "" for any other content.
std::string VariantString(const Variant& v);

}  // namespace qcli
