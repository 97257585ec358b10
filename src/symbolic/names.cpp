#include "symbolic/names.h"

#include "symbolic/language.h"
#include "symbolic/text.h"

#include <cmath>

namespace quellar {
namespace {

bool Within(long n, long count) { return n >= 1 && n <= count; }

long CountOf(char16_t kind, const NameCounts& counts) {
  switch (kind) {
    case u'A': return counts.parameters;
    case u'P': return counts.conditions;
    default: return counts.species;  // D, F
  }
}

// The list item at p as the compiler takes it: a pooled constant rounded to the nearest
// integer (halves to even). Anything else, and a value far outside any table, is -1.
long ListItem(const Text& text, long p) {
  if (p + 1 > Len(text) || At(text, p) != u'C') return -1;
  const Real v = nearbyintl(PooledValue(Mid(text, p, p + 1)));
  if (!(Ge(v, 0.0L) && Le(v, 1000.0L))) return -1;
  return static_cast<long>(v);
}

// The items of the list function whose code stands at i: the species first, then the
// cells, which are free variables for Bd and parameters for Ns. False when one lies beyond.
bool ListWithin(const Text& text, long i, const NameCounts& counts) {
  const char16_t code = At(text, i);
  const long close = MatchParen(text, i + 2);
  const long count = code == u'T' ? 1 : (close - i - 2) / 3;
  for (long item = 1; item <= count; ++item) {
    const long n = ListItem(text, i + 3 * item);
    const long limit = item == 1 || code == u'B' ? counts.species : counts.parameters;
    if (!Within(n, limit)) return false;
  }
  return true;
}

}  // namespace

long FirstNameBeyond(const Text& text, const NameCounts& counts) {
  for (long i = 1; i <= Len(text); ++i) {
    const char16_t c = At(text, i);
    if (InClass(c, kVariableLetters)) {
      if (i == Len(text) || !Within(static_cast<long>(At(text, i + 1)) - 96, CountOf(c, counts))) return i;
      ++i;
    } else if (c == u'C') {
      ++i;
    } else if (InClass(c, kListLetters) && i + 2 <= Len(text) && At(text, i + 2) == u'(') {
      const Function* f = FunctionOfCode(c, At(text, i + 1));
      if (f != nullptr && f->list && !ListWithin(text, i, counts)) return i;
    }
  }
  return 0;
}

}  // namespace quellar
