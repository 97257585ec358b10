#include "symbolic/text.h"

#include "symbolic/bounds.h"

namespace quellar {

namespace {
// A copy costs about as much as this many characters more than it copies (the allocation).
constexpr long kCopyOverhead = 16;
}  // namespace

Text Mid(const Text& t, long a, long b) {
  if (a < 1) a = 1;
  if (b > Len(t)) b = Len(t);
  if (b < a) return Text();
  ChargeFormulaWork(b - a + 1 + kCopyOverhead);
  return t.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1));
}

Text PoolConstant(Real v) {
  long i = 1;
  while (i < PoolCount && !(ConstantPool[i] == v)) ++i;
  ConstantPool[i] = v;
  if (i == PoolCount) {
    ++PoolCount;
    ConstantPool[PoolCount] = 0.0L;  // the 30th distinct value fails here
  }
  return Text{u'C', static_cast<char16_t>(96 + i)};
}

Real PooledValue(const Text& name) { return ConstantPool[static_cast<long>(At(name, 2)) - 96]; }

void StripBlanks(Text& text) {
  for (long i = Len(text); i >= 1; --i)
    if (text[static_cast<size_t>(i - 1)] == u' ') text.erase(static_cast<size_t>(i - 1), 1);
}

long MatchParen(const Text& text, long p, bool* found) {
  if (At(text, p) != u'(') {
    if (found) *found = false;
    return p;
  }
  if (found) *found = true;
  const long n = Len(text);
  long depth = 1, q = p;
  do {
    ++q;
    if (q > n) At(text, q);  // an unclosed group: the range error of a position past the end
    const char16_t c = text[static_cast<size_t>(q - 1)];
    if (c == u')') --depth;
    if (c == u'(') ++depth;
  } while (depth != 0);
  ChargeFormulaWork(q - p + 1);
  return q;
}

Text InnerText(const Text& text, long p, long& close) {
  bool found = false;
  close = MatchParen(text, p, &found);
  if (!found) return Text();
  return Mid(text, p + 1, close - 1);
}

}  // namespace quellar
