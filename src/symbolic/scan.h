// Small helpers shared by the simplifier passes and the differentiator: look-ahead that
// treats a position outside the text as no character, and the edits the passes make.
#pragma once

#include "symbolic/text.h"

namespace quellar {

// Character at p, or 0 when p lies outside the text (for "is followed by" tests whose
// answer is "no" at the end of the text).
inline char16_t Peek(const Text& t, long p) {
  return (p < 1 || p > Len(t)) ? char16_t(0) : t[static_cast<size_t>(p - 1)];
}

inline bool IsSign(char16_t c) { return c == u'+' || c == u'-'; }

// The text with t[a..b] removed.
inline Text Cut(const Text& t, long a, long b) { return Mid(t, 1, a - 1) + From(t, b + 1); }

// Position of the "(" matching the ")" at p, walking backwards.
inline long MatchParenBack(const Text& text, long p) {
  long depth = 1, q = p;
  do {
    --q;
    char16_t c = At(text, q);
    if (c == u'(') --depth;
    if (c == u')') ++depth;
  } while (depth != 0);
  return q;
}

}  // namespace quellar
