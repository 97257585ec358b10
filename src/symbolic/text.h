// Formula text: 16-bit character strings read with 1-based positions, the character
// classes of the formula language, the module-wide pool of numeric constants and the
// small text routines shared by the simplifier, the differentiator and the compiler.
#pragma once

#include "core/state.h"
#include "platform/strings.h"

#include <string>
#include <string_view>

namespace quellar {

// ---- 1-based access -------------------------------------------------------------
// At(t, p): character at position p (1..length); any other p is the range error.
// Mid(t, a, b): t[a..b], clamped to the text like a substring copy (empty when b < a).
// From(t, a): t[a..length], empty when a > length.
inline long Len(const Text& t) { return static_cast<long>(t.size()); }
inline char16_t At(const Text& t, long p) {
  if (p < 1 || p > Len(t)) [[unlikely]]
    RaiseRange("text position " + std::to_string(p) + " outside 1.." + std::to_string(Len(t)));
  return t[static_cast<size_t>(p - 1)];
}
Text Mid(const Text& t, long a, long b);
inline Text From(const Text& t, long a) { return Mid(t, a, Len(t)); }

// ---- character classes -----------------------------------------------------------
// Membership of a character in a class given by its members; a character whose code
// is above 255 belongs to no class.
inline bool InClass(char16_t c, std::string_view members) {
  return c < 256 && members.find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- constant pool ---------------------------------------------------------------
// The pool itself (ConstantPool, PoolCount) is module-wide state: core/state.h.

// Name ("C" + index character) of v in the pool; a new entry when no entry equals v
// exactly (NaN always takes a new entry). A 30th distinct value is the range error.
Text PoolConstant(Real v);
// Value of the pool entry named by the second character of `name`.
Real PooledValue(const Text& name);

// ---- text routines -----------------------------------------------------------------
void StripBlanks(Text& text);
// Position of the ")" matching the "(" at p; when text[p] is not "(", returns p and
// reports found = false. An unclosed group is the range error.
long MatchParen(const Text& text, long p, bool* found = nullptr);
// Text strictly between the parenthesis at p and its match; close := match position.
Text InnerText(const Text& text, long p, long& close);

}  // namespace quellar
