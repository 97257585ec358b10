// The simplifier driver and its two structural passes.
//
// Simplify is a fixed sequence of character scans over the text, not an algebra on a
// tree. The positions at which each scan resumes after a rewrite decide which patterns
// one call catches, and so the texts that the user reads back; they are kept exactly.
#include "symbolic/simplify.h"

#include "symbolic/bounds.h"
#include "symbolic/language.h"
#include "symbolic/scan.h"

namespace quellar {

namespace {

constexpr std::string_view kSeparators = "+,-";
constexpr LetterSet kAnyOperator = Join("*+,-/", kFunctionLetters);  // keeps a group: any operator or function
constexpr LetterSet kSumInside = Join("+,-", kFunctionLetters);      // keeps a group: a sum or a function

// A group at open..close whose sign may be carried by the term around it: a plain
// factor (no function's argument, no base or exponent of a power) that holds one term.
bool SignPassesOut(const Text& text, long open) {
  if (open == 1 || (open > 2 && InClass(At(text, open - 2), kFunctionLetters)) || At(text, open - 1) == u'^')
    return false;
  long close = MatchParen(text, open);
  if (Peek(text, close + 1) == u'^') return false;
  long depth = 0;
  for (long m = open + 1; m < close; ++m) {
    char16_t c = At(text, m);
    if (c == u'(') ++depth;
    else if (c == u')') --depth;
    else if (depth == 0 && InClass(c, kSeparators)) return false;
  }
  return true;
}

// Changes the sign of the term that holds position from: walks back to the term's sign,
// passing a group as one factor, and flips it. A walk that reaches position 1 without
// meeting a sign (a list item after a comma) puts "+" there. A walk that meets the "("
// of the group that holds the term goes on to the term around the group when the group
// is a plain factor of one term; otherwise (a function's argument, a power, a sum) the
// term in the group, which has no sign, takes a "-". Returns the characters inserted.
long ChangeTermSign(Text& text, long from) {
  long k = from;
  for (;;) {
    char16_t c = At(text, k);
    if (c == u'(' && !SignPassesOut(text, k)) {
      text.insert(static_cast<size_t>(k), 1, u'-');
      return 1;
    }
    if (IsSign(c) || k == 1) break;
    if (c == u')') {
      k = MatchParenBack(text, k);
      if (k == 1) {  // a text that begins with a group and no sign
        text.insert(0, 1, u'-');
        return 1;
      }
    }
    --k;
  }
  text[static_cast<size_t>(k - 1)] = (At(text, k) == u'+') ? u'-' : u'+';
  return 0;
}

void RemoveParens(Text& text, long open, long close) {
  text = Mid(text, 1, open - 1) + Mid(text, open + 1, close - 1) + From(text, close + 1);
}

}  // namespace

void CleanOperators(Text& text) {
  long i = 1;
  while (i < Len(text)) {
    char16_t c = At(text, i), n = At(text, i + 1);
    switch (c) {
      case u'(':
        if (n == u')') text = Cut(text, i, i);
        else if (n == u'*' || n == u'+') text = Cut(text, i + 1, i + 1);
        break;
      case u'*':
        if (n == u')' || n == u'*' || n == u'/') {
          text = Cut(text, i, i);
        } else if (n == u'+') {
          text = Cut(text, i + 1, i + 1);
        } else if (n == u'-') {
          text = Cut(text, i + 1, i + 1);
          i += ChangeTermSign(text, i - 1);
        }
        break;
      case u'+':
        if (n == u')' || n == u'+' || n == u'-') text = Cut(text, i, i);
        else if (n == u'*') text = Cut(text, i + 1, i + 1);
        break;
      case u'-':
        if (n == u')') text = Cut(text, i, i);
        else if (n == u'*' || n == u'+') text = Cut(text, i + 1, i + 1);
        else if (n == u'-') text = Mid(text, 1, i - 1) + u"+" + From(text, i + 2);
        break;
      case u'/':
        if (n == u')') text = Cut(text, i, i);
        else if (n == u'*' || n == u'+' || n == u'/') text = Cut(text, i + 1, i + 1);
        break;
      case u'^':
        if (n == u'+') text = Cut(text, i + 1, i + 1);
        break;
      default:
        break;
    }
    ++i;
  }
}

void UnwrapGroups(Text& text) {
  long i = 1;
  while (i <= Len(text)) {
    while (i < Len(text) && At(text, i) != u'(') ++i;
    if (i >= Len(text)) return;
    long open = i;
    long close = MatchParen(text, open);
    if (open > 2 && InClass(At(text, open - 2), kFunctionLetters)) {
      i = open + 1;  // a function call: its argument is scanned next
      continue;
    }
    long j = open + 1;
    while (j <= close && !InClass(At(text, j), kAnyOperator)) ++j;
    long k = open + 1;
    while (k <= close && !InClass(At(text, k), kSumInside)) ++k;
    bool afterPower = open > 1 && At(text, open - 1) == u'^';
    if (j > close) {
      // Names, inner groups and powers only.
      bool holdsPower = false;
      for (long m = open + 1; m < close; ++m)
        if (At(text, m) == u'^') holdsPower = true;
      if (afterPower && holdsPower) {
        i = close + 1;
      } else {
        RemoveParens(text, open, close);
        i = close + 2;
      }
    } else if (k > close && Peek(text, close + 1) != u'^') {
      // A product or quotient without sign, comma or function.
      if (afterPower) {
        i = close + 1;
      } else {
        if (open > 1 && At(text, open - 1) == u'/') {
          long depth = 0;
          for (long m = open + 1; m < close; ++m) {
            char16_t c = At(text, m);
            if (c == u'(') ++depth;
            else if (c == u')') --depth;
            else if (depth == 0 && c == u'*') text[static_cast<size_t>(m - 1)] = u'/';
            else if (depth == 0 && c == u'/') text[static_cast<size_t>(m - 1)] = u'*';
          }
        }
        RemoveParens(text, open, close);
        i = close + 2;
      }
    } else {
      i = close + 1;
    }
  }
}

void Simplify(Text& text) {
  CheckFormulaText(text);  // each group is simplified by a call of its own, one level deeper
  if (text.empty()) {
    text = u"+" + PoolConstant(0.0L);
    return;
  }
  for (;;) {
    StripBlanks(text);
    CleanOperators(text);
    UnwrapGroups(text);
    FoldSums(text);
    long a = 1;
    long lastStop = 1;
    do {
      long b = a + 1;
      while (b <= Len(text) && !InClass(At(text, b), kSeparators)) {
        if (At(text, b) == u'(') {
          long c = 0;
          Text g = InnerText(text, b, c);
          if (g.empty() || !IsSign(g[0])) g = u"+" + g;
          Simplify(g);
          text = Mid(text, 1, b) + g + From(text, c);
          b = b + Len(g) + 1;
        }
        ++b;
      }
      Text seg = Mid(text, a, b - 1);
      FoldProducts(seg);
      MergePowers(seg);
      DropOnes(seg);
      DropZeros(seg);
      CleanOperators(seg);
      UnwrapGroups(seg);
      text = Mid(text, 1, a - 1) + seg + From(text, b);
      a = a + Len(seg);
      lastStop = b;
    } while (Len(text) > a);
    CheckFormulaText(text);
    if (!(Len(text) > lastStop)) break;
  }
  DropOnes(text);
  CleanOperators(text);
  if (text.empty() || text == u"+") text = PoolConstant(0.0L);
  if (!IsSign(At(text, 1))) text = u"+" + text;
  CheckFormulaText(text);
}

}  // namespace quellar
