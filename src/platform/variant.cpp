// The VARIANT slots and BSTR strings of the host.
//
// On Windows the strings are the system's: made, measured and freed by oleaut32, so that a
// host's SysAllocString and the module's SysFreeString (and the other way round) meet. A
// slot is 16 bytes whatever the build; it is cleared through a VARIANT of the system's own
// size, so that a 64-bit build (whose VARIANT is 24 bytes) never touches the next slot.
//
// Elsewhere the module has a small layer of its own: a string is a heap block laid out as a
// 32-bit byte count, the UTF-16 code units and a 16-bit zero; its handle points at the first
// code unit, so the byte count sits at handle - 4.
//
// Slots are read and written through memcpy, since a host's block need not be aligned for
// the slot's fields. Numbers in slots read as the same text on every platform.
#include "platform/variant.h"

#include "core/failure.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <oleauto.h>
#endif

namespace quellar {
namespace {

static_assert(sizeof(Variant) == 16, "a slot of the host's blocks is 16 bytes");

#ifdef _WIN32

static_assert(sizeof(OLECHAR) == sizeof(char16_t));

uint32_t StringLength(const char16_t* text) { return SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(text))); }

char16_t* NewString(const char16_t* text, uint32_t length) {
  return reinterpret_cast<char16_t*>(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text), length));
}

// Releases what the slot holds (a string, or anything else the system knows how to release)
// and leaves it empty.
void ClearSlot(Variant* slot) {
  VARIANT v;
  VariantInit(&v);
  std::memcpy(&v, slot, sizeof(Variant));
  VariantClear(&v);
  Variant empty;
  std::memset(&empty, 0, sizeof empty);
  std::memcpy(slot, &empty, sizeof empty);
}

#else

constexpr size_t kPrefix = sizeof(uint32_t);

unsigned char* BlockOf(const char16_t* text) {
  return reinterpret_cast<unsigned char*>(const_cast<char16_t*>(text)) - kPrefix;
}

uint32_t StringLength(const char16_t* text) { return SysStringLen(text); }
char16_t* NewString(const char16_t* text, uint32_t length) { return SysAllocStringLen(text, length); }
void ClearSlot(Variant* slot) { VariantClear(slot); }

#endif

Variant LoadSlot(const Variant* slot) {
  Variant v;
  std::memcpy(&v, slot, sizeof v);
  return v;
}

Text ToTextAscii(const char* first, const char* last) {
  Text t;
  for (const char* p = first; p != last; ++p) t.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return t;
}

Text DecimalText(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return ToTextAscii(buf, res.ptr);
}

}  // namespace

Text VariantText(const Variant* slot) {
  Variant v = LoadSlot(slot);
  switch (v.vt) {
    case QUELLAR_VT_EMPTY:
    case QUELLAR_VT_NULL:
      return Text();
    case QUELLAR_VT_I2: {
      std::string s = std::to_string(v.u.iVal);
      return ToTextAscii(s.data(), s.data() + s.size());
    }
    case QUELLAR_VT_I4: {
      std::string s = std::to_string(v.u.lVal);
      return ToTextAscii(s.data(), s.data() + s.size());
    }
    case QUELLAR_VT_R8:
      return DecimalText(v.u.dblVal);
    case QUELLAR_VT_BSTR:
      if (v.u.bstrVal == nullptr) return Text();
      return Text(v.u.bstrVal, StringLength(v.u.bstrVal));
    default:
      RaiseRange("VARIANT type code " + std::to_string(v.vt) + " cannot be read as text");
  }
}

void StoreVariantText(Variant* slot, const Text& text) {
  if (text.size() > UINT32_MAX / 2 - 4) RaiseRange("text of " + std::to_string(text.size()) + " characters is too long for a string");
  char16_t* fresh = NewString(text.data(), static_cast<uint32_t>(text.size()));
  if (fresh == nullptr) RaiseRange("no memory for a string of " + std::to_string(text.size()) + " characters");
  ClearSlot(slot);
  Variant v;
  std::memset(&v, 0, sizeof v);
  v.vt = QUELLAR_VT_BSTR;
  v.u.bstrVal = fresh;
  std::memcpy(slot, &v, sizeof v);
}

}  // namespace quellar

#ifndef _WIN32

using quellar::kPrefix;

extern "C" {

char16_t* SysAllocStringLen(const char16_t* text, uint32_t length) {
  if (length > (UINT32_MAX - kPrefix - sizeof(char16_t)) / sizeof(char16_t)) return nullptr;
  size_t bytes = static_cast<size_t>(length) * sizeof(char16_t);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  uint32_t count = static_cast<uint32_t>(bytes);
  std::memcpy(block, &count, sizeof count);
  if (text != nullptr)
    std::memcpy(block + kPrefix, text, bytes);
  else
    std::memset(block + kPrefix, 0, bytes);
  std::memset(block + kPrefix + bytes, 0, sizeof(char16_t));
  return reinterpret_cast<char16_t*>(block + kPrefix);
}

char16_t* SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(char16_t* text) {
  if (text != nullptr) std::free(quellar::BlockOf(text));
}

uint32_t SysStringLen(const char16_t* text) {
  if (text == nullptr) return 0;
  uint32_t count;
  std::memcpy(&count, quellar::BlockOf(text), sizeof count);
  return count / static_cast<uint32_t>(sizeof(char16_t));
}

void VariantInit(Variant* slot) {
  if (slot == nullptr) return;
  Variant v;
  std::memset(&v, 0, sizeof v);
  std::memcpy(slot, &v, sizeof v);
}

int32_t VariantClear(Variant* slot) {
  if (slot == nullptr) return 0;
  Variant v = quellar::LoadSlot(slot);
  if (v.vt == QUELLAR_VT_BSTR) SysFreeString(v.u.bstrVal);
  VariantInit(slot);
  return 0;
}

}  // extern "C"

#endif  // !_WIN32
