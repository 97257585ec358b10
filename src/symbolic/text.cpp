#include "symbolic/text.h"

namespace quellar {

Table<Real, 1, 30> ConstantPool{};
int32_t PoolCount = 1;

Text Mid(const Text& t, long a, long b) {
  if (a < 1) a = 1;
  if (b > Len(t)) b = Len(t);
  if (b < a) return Text();
  return t.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1));
}

Text ToText(std::string_view s) {
  Text out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
    else { cp = 0xFFFD; n = 1; }
    if (i + static_cast<size_t>(n) > s.size()) { cp = 0xFFFD; n = 1; }
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    i += static_cast<size_t>(n);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ToUtf8(const Text& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    char32_t cp = t[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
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

void ResetConstantPool() {
  for (long i = 1; i <= 30; ++i) ConstantPool[i] = 0.0L;
  PoolCount = 1;
}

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
  long depth = 1, q = p;
  do {
    ++q;
    char16_t c = At(text, q);
    if (c == u')') --depth;
    if (c == u'(') ++depth;
  } while (depth != 0);
  return q;
}

Text InnerText(const Text& text, long p, long& close) {
  bool found = false;
  close = MatchParen(text, p, &found);
  if (!found) return Text();
  return Mid(text, p + 1, close - 1);
}

}  // namespace quellar
