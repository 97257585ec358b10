/*
 * Converts between the program's UTF-8 strings and the VARIANT string slots the module reads.
 */
#include "run/blocks.h"

#include "quellar_text.hpp"

namespace qcli {

Variant StringVariant(const std::string& text) {
  Variant v{};
  VariantInit(&v);
  const std::u16string wide = quellar::utf::Utf8ToUtf16(text);
  v.vt = QUELLAR_VT_BSTR;
  // The length is given in UTF-16 units, so the whole converted text is allocated.
  v.u.bstrVal = SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
  return v;
}

std::string VariantString(const Variant& v) {
  // A non-string or null slot reads as "".
  if (v.vt != QUELLAR_VT_BSTR || v.u.bstrVal == nullptr) return "";
  return quellar::utf::Utf16ToUtf8(std::u16string_view(v.u.bstrVal, SysStringLen(v.u.bstrVal)));
}

}  // namespace qcli
