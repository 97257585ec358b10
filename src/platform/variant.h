// Our own small VARIANT/BSTR layer: the 16-byte slots and length-prefixed UTF-16 strings
// through which the host passes formula texts and the point file's name.
#pragma once

#include "core/model.h"
#include "quellar.h"

namespace quellar {

// Text of a slot: empty and null read as empty text, numbers as their shortest
// round-trip decimal text with "." as separator, strings as they are; any other type
// code is the range error.
Text VariantText(const Variant* slot);
// Frees the string the slot holds (if any) and stores a new string holding `text`.
void StoreVariantText(Variant* slot, const Text& text);

}  // namespace quellar
