// The arithmetic passes of the simplifier: constants added as terms, constants
// multiplied as factors, repeated variables of a product merged into powers, factors 1
// and terms 0 dropped. Each pass is one left-to-right scan that rewrites the text in
// place; where a scan resumes after a rewrite is part of what the pass does.
#include "symbolic/simplify.h"

#include "symbolic/language.h"
#include "symbolic/scan.h"

#include <cmath>

namespace quellar {

namespace {

constexpr LetterSet kEndOfConstantRun = Join(Join("(*,/", kFunctionLetters), "^");  // ends a run of added constants
constexpr LetterSet kEndOfFactorSearch = Join(Join("+,-", kFunctionLetters), "^");   // ends the search for a second factor

bool IsConstantAt(const Text& t, long p) { return Peek(t, p) == u'C'; }

Real ValueAt(const Text& t, long p) { return PooledValue(Mid(t, p, p + 1)); }

// A sum, product or quotient of two finite constants that is not finite is the
// arithmetic fault of the running call, as in the evaluator.
Real Checked(Real v, Real a, Real b, const char* what) {
  if (std::isfinite(a) && std::isfinite(b) && !std::isfinite(v))
    RaiseFloatingPoint(std::string("overflow in ") + what);
  return v;
}

}  // namespace

// ---- FoldSums ----------------------------------------------------------------------

void FoldSums(Text& text) {
  long i = 1;
  while (i < Len(text)) {
    // The next sign at depth 0, groups passed over whole.
    while (i < Len(text) && !IsSign(At(text, i))) {
      if (At(text, i) == u'(') i = MatchParen(text, i);
      ++i;
    }
    // The run of added terms that starts after it.
    long j = i + 1, lastOpen = 0;
    while (j <= Len(text) &&
           ((At(text, j) == u'(' && IsSign(At(text, j - 1))) || !InClass(At(text, j), kEndOfConstantRun))) {
      if (At(text, j) == u'(') lastOpen = j;
      ++j;
    }
    if (j <= Len(text)) j = (lastOpen > 0) ? lastOpen - 1 : j - 3;
    Text R = Mid(text, i + 1, j - 1);
    if (i < Len(text) && !R.empty()) {
      // A run that began inside a group ends at that group's ")": constants after it
      // belong to other groups. Such a run is cut back from a character beyond that ")",
      // which may leave the kind letter of a name without its index: no constant.
      long first = 0, second = 0, depth = 0;
      for (long m = 1; m <= Len(R); ++m) {
        char16_t c = At(R, m);
        if (c == u'(') ++depth;
        else if (c == u')' && --depth < 0) break;
        else if (c == u'C' && depth == 0 && m < Len(R)) {
          if (first == 0) first = m;
          else { second = m; break; }
          ++m;
        }
      }
      if (second != 0) {
        char16_t s1 = first > 1 ? At(R, first - 1) : At(text, i);
        char16_t s2 = At(R, second - 1);
        Real v1 = ValueAt(R, first), v2 = ValueAt(R, second);
        Real v = (s1 == s2) ? v1 + v2 : v1 - v2;
        Checked(v, v1, v2, "a sum of constants");
        R = Cut(R, second - 1, second + 1);
        R = Mid(R, 1, first - 1) + PoolConstant(v) + From(R, first + 2);
        text = Mid(text, 1, i) + R + From(text, j);
        return;
      }
      i = j - 1;
    }
    ++i;
  }
}

// ---- FoldProducts ------------------------------------------------------------------

void FoldProducts(Text& text) {
  if (Peek(text, 1) == u'-' && IsConstantAt(text, 2) && Peek(text, 4) != u'^')
    text = u"+" + PoolConstant(-ValueAt(text, 2)) + From(text, 4);
  long r = 1;
  do {
    if (At(text, r) == u'(') r = MatchParen(text, r);
    if (At(text, r) == u'^') {
      if (At(text, r + 1) == u'(') r = MatchParen(text, r + 1);
      else r = r + 2;
    }
    if (r < Len(text) - 1 && At(text, r) == u'C' && At(text, r + 2) != u'^') {
      long m = r + 1;
      bool found = false;
      do {
        ++m;
        if (InClass(At(text, m), kEndOfFactorSearch)) break;
        if (m < Len(text) && At(text, m) == u'(') m = MatchParen(text, m);
        if (m < Len(text) - 1 && At(text, m) == u'C' && At(text, m + 2) != u'^') found = true;
      } while (!found && m < Len(text));
      if (found && (At(text, m - 1) == u'*' || At(text, m - 1) == u'/')) {
        // The new constant stands where the first did, behind the first's operator: a
        // first constant that divides combines with a second that multiplies by division
        // (/a*b = /(a/b)) and with a second that divides by multiplication (/a/b = /(a*b)).
        Real v1 = ValueAt(text, r), v2 = ValueAt(text, m);
        bool divide = At(text, m - 1) == u'/';
        const bool firstDivides = Peek(text, r - 1) == u'/';
        if (firstDivides) divide = !divide;
        if (divide && v2 == 0.0L) {
          if (!firstDivides) RaiseFloatingPoint("division by a constant 0");
          r = m + 2;  // /a*0: the term is 0, left as written
        } else {
          Real v = divide ? v1 / v2 : v1 * v2;
          Checked(v, v1, v2, "a product of constants");
          text = Mid(text, 1, r - 1) + PoolConstant(v) + Mid(text, r + 2, m - 2) + From(text, m + 2);
          r = r - 1;
        }
      } else if (found) {
        r = m + 2;
      }
    }
    ++r;
  } while (r < Len(text));
}

// ---- MergePowers -------------------------------------------------------------------

namespace {

// Exponent of the occurrence of a variable at p, as a text, and the length of the
// "^..." that carries it (0 when implicit). A divided occurrence gets the negated
// exponent; `readExplicit` is false where no exponent may be read.
struct Exponent {
  Text e;
  long len;
};

Exponent ReadExponent(const Text& text, long p, bool readExplicit, bool divided) {
  if (readExplicit && Peek(text, p + 2) == u'^') {
    Exponent x;
    if (At(text, p + 3) == u'(') {
      long close = 0;
      x.e = InnerText(text, p + 3, close);
      x.len = Len(x.e) + 3;
    } else {
      x.e = Mid(text, p + 3, p + 4);
      x.len = 3;
    }
    if (divided) x.e = u"-(" + x.e + u")";
    return x;
  }
  return {PoolConstant(divided ? -1.0L : 1.0L), 0};
}

// An occurrence at p whose exponent carries a further "^" (a chain a^b^c, which is
// (a^b)^c): its exponent is not b alone, so it takes no part in a merge.
bool StartsChain(const Text& text, long p) {
  if (Peek(text, p + 2) != u'^') return false;
  long end = (Peek(text, p + 3) == u'(') ? MatchParen(text, p + 3) : p + 4;
  return Peek(text, end + 1) == u'^';
}

// Merges the occurrence of the variable at i with the one at j. Returns the position
// after which the search for further occurrences goes on, or 0 when the first
// occurrence has left position i (the merged power stands as a divisor where the
// second was) and the scan must look at position i again.
long MergeOccurrences(Text& text, long i, long j) {
  Text X = Mid(text, i, i + 1);
  bool dividedFirst = Peek(text, i - 1) == u'/';
  Exponent e1 = ReadExponent(text, i, true, dividedFirst);
  if (dividedFirst) text[static_cast<size_t>(i - 2)] = u'*';
  Exponent e2 = ReadExponent(text, j, j < Len(text) - 1, At(text, j - 1) == u'/');
  Text e = e1.e + u"+" + e2.e;
  if (!IsSign(e[0])) e = u"+" + e;
  Simplify(e);
  const Text rest = From(text, j + e2.len + 2);
  const bool firstIsFactor = Peek(text, i - 1) == u'*';
  const bool somethingBetween = i + e1.len + 2 < j - 1;
  const bool productAfterFirst = Peek(text, i + e1.len + 2) == u'*';
  if (Len(e) == 3 && At(e, 1) == u'+' && At(e, 2) == u'C' && Lt(ValueAt(e, 2), 0.0L) &&
      (firstIsFactor || (productAfterFirst && somethingBetween))) {
    e = u"+" + PoolConstant(-ValueAt(e, 2));
    // The first occurrence leaves with its exponent and one operator: the "*" before it
    // when it has one, so that the operator after it stays with the next factor.
    Text kept = firstIsFactor ? Mid(text, 1, i - 2) + Mid(text, i + e1.len + 2, j - 2)
                              : Mid(text, 1, i - 1) + Mid(text, i + e1.len + 3, j - 2);
    text = kept + u"/" + X + u"^(" + e + u")" + rest;
    return 0;
  }
  // The first occurrence carries the merged exponent (also a negative one when it is the
  // first factor of its term); the second leaves with its exponent and its operator.
  Text head = Mid(text, 1, i + 1) + u"^(" + e + u")" + Mid(text, i + e1.len + 2, j - 2);
  text = head + rest;
  return Len(head);
}

}  // namespace

void MergePowers(Text& text) {
  long i = 1;
  do {
    long j = i + 1;
    if (At(text, i) == u'(') i = MatchParen(text, i);
    if (InClass(At(text, i), kVariableLetters) && Peek(text, i - 1) != u'^' && !StartsChain(text, i)) {
      Text X = Mid(text, i, i + 1);
      while (Len(text) > j) {
        ++j;
        if (At(text, j) == u'(') j = MatchParen(text, j);
        if (Mid(text, j, j + 1) == X && At(text, j - 1) != u'^' && !(j < Len(text) - 1 && StartsChain(text, j))) {
          j = MergeOccurrences(text, i, j);
          if (j == 0) {
            --i;  // look at the new text at position i
            break;
          }
        }
      }
    }
    ++i;
  } while (i < Len(text));
}

// ---- DropOnes ----------------------------------------------------------------------

void DropOnes(Text& text) {
  for (long r = 1; r < Len(text); ++r) {
    if (At(text, r) != u'C' || ValueAt(text, r) != 1.0L) continue;
    char16_t before = Peek(text, r - 1);
    if (InClass(before, "*+-/")) {
      if (r < Len(text) - 2) {
        char16_t c = At(text, r + 2);
        if (c == u'*' && before != u'/') {
          text = Cut(text, r, r + 2);
        } else if (c == u'/' && (before == u'*' || before == u'/')) {
          // CleanOperators joins the two operators left behind; after a divisor 1
          // dropped just before, this 1 takes one of three operators with it.
          text = InClass(Peek(text, r - 2), "*/") ? Cut(text, r - 1, r + 1) : Cut(text, r, r + 1);
        } else if (c == u'^') {
          long end = (At(text, r + 3) == u'(') ? MatchParen(text, r + 3) : r + 4;
          text = Cut(text, r + 2, end);
        }
      } else if (before == u'*' || before == u'/') {
        // After a divisor 1 dropped just before ("*/" or "//" left for CleanOperators),
        // both operators go with this 1; one left alone would join the next term.
        long from = InClass(Peek(text, r - 2), "*/") ? r - 2 : r - 1;
        text = Cut(text, from, r + 1);
      }
    }
    if (r > 3 && r < Len(text) && Mid(text, r - 3, r - 1) == u"^(+" && Peek(text, r + 2) == u')' &&
        At(text, r) == u'C' && ValueAt(text, r) == 1.0L)
      text = Cut(text, r - 3, r + 2);
  }
}

// ---- DropZeros ---------------------------------------------------------------------

void DropZeros(Text& text) {
  for (long r = 1; r < Len(text); r += 2) {
    if (At(text, r) != u'C' || ValueAt(text, r) != 0.0L) continue;
    if (!(r < Len(text) - 2 && IsSign(Peek(text, r - 1)))) continue;
    if (Peek(text, r - 2) == u'(' && At(text, r + 2) == u')' && Peek(text, r - 3) == u'^') {
      // base^(+0): the base before "^" with the exponent becomes 1. The base is a name,
      // a group, a function value, or a whole chain a^b (which is raised to 0 as a whole).
      long start = r - 2;  // the exponent's "("
      do {
        long hat = start - 1;
        if (At(text, hat - 1) == u')') {
          start = MatchParenBack(text, hat - 1);
          if (start > 2 && InClass(At(text, start - 2), kFunctionLetters)) start -= 2;
        } else {
          start = hat - 2;
        }
      } while (Peek(text, start - 1) == u'^');
      text = Mid(text, 1, start - 1) + PoolConstant(1.0L) + From(text, r + 3);
    } else if (IsSign(At(text, r + 2))) {
      text = Cut(text, r - 1, r + 1);
    }
  }
}

}  // namespace quellar
