// Symbolic differentiation of internal-form text, term by term and, within a term,
// occurrence by occurrence (the product rule): every occurrence of the variable, or of
// a group that holds it, gives one new term, the whole term with that occurrence
// replaced by its derivative. The result is raw; the caller simplifies it.
#include "symbolic/differentiate.h"

#include "core/status.h"
#include "symbolic/bounds.h"
#include "symbolic/language.h"
#include "symbolic/scan.h"

#include <cmath>

namespace quellar {

namespace {

Text C(Real v) { return PoolConstant(v); }

void CountError(int16_t& errors) { AddSaturating16(errors, 1); }

// The term appended for the occurrence T[p..q-1] with derivative du, by the first rule
// that applies; empty (and errors counted) for a form that cannot be differentiated.
Text ApplyRule(const Text& T, long p, long q, const Text& u, const Text& du, bool group, int16_t& errors) {
  const Text S = Mid(T, 1, 1);
  const bool divided = Peek(T, p - 1) == u'/';
  const Text P = (p == 2) ? S : Mid(T, 1, p - 2);

  if (Peek(T, q) == u'^') {
    if (Peek(T, q + 1) == u'(') {
      long r = 0;
      Text w = InnerText(T, q + 1, r);
      Text E = divided ? u"-(" + w + u")" : u"+(" + w + u")";
      Text F = divided ? u"(-(" + w + u"+" + C(1.0L) + u"))" : u"(" + w + u"+" + C(-1.0L) + u")";
      return E + u"*(" + du + u")*" + P + u"*" + Mid(T, p, q) + F + From(T, r + 1);
    }
    if (Peek(T, q + 1) == u'C') {
      Text c = Mid(T, q + 1, q + 2);
      Real e = PooledValue(c);
      if (divided) {
        c = C(-e);
        e = -e;
      }
      Text G = (e == 2.0L) ? Text() : u"^" + C(e - 1.0L);
      return S + c + u"*(" + du + u")*" + Mid(T, 2, p - 2) + u"*" + Mid(T, p, q - 1) + G + From(T, q + 3);
    }
    Text n = Mid(T, q + 1, q + 2);
    if (divided) n = u"-(" + n + u")";
    return u"+(" + n + u")*(" + du + u")*" + P + u"*" + Mid(T, p, q) + u"(" + n + u"+" + C(-1.0L) + u")" +
           From(T, q + 3);
  }

  // A function's argument: the rule of the function.
  const Function* fn = (p > 3) ? FunctionOfCode(At(T, p - 2), At(T, p - 1)) : nullptr;
  const bool fnDivided = p > 3 && Peek(T, p - 3) == u'/';
  switch (fn != nullptr ? fn->derivative : DerivativeRule::AsGroup) {
    case DerivativeRule::Ln:
      if (fnDivided)
        return u"-" + Mid(T, 1, p - 4) + u"*(" + du + u")/((" + u + u")*(Ln(" + u + u"))^" + C(2.0L) + u")" +
               From(T, q);
      return Mid(T, 1, p - 3) + u"(" + du + u")/(" + u + u")" + From(T, q);
    case DerivativeRule::Exp:
      if (fnDivided) {
        CountError(errors);
        return Text();
      }
      return Mid(T, 1, p - 3) + u"(" + du + u")*Ex(" + u + u")" + From(T, q);
    case DerivativeRule::Pow10:
      if (fnDivided) {
        CountError(errors);
        return Text();
      }
      return Mid(T, 1, p - 3) + C(std::log(10.0L)) + u"*" + u"(" + du + u")*Ed(" + u + u")" + From(T, q);
    case DerivativeRule::Sqrt:
      if (fnDivided) {
        const Text two = C(2.0L);
        const Text threeHalves = C(1.5L);
        return u"-(" + Mid(T, 1, p - 4) + u"*(" + du + u")/((" + two + u")*(" + u + u")^" + threeHalves + u"))" +
               From(T, q);
      }
      return Mid(T, 1, p - 3) + C(0.5L) + u"*" + u"(" + du + u")/Sr(" + u + u")" + From(T, q);
    case DerivativeRule::Refused:
      CountError(errors);
      return Text();
    case DerivativeRule::AsGroup:
      break;
  }

  const Text DU = group ? u"(" + du + u")" : du;
  if (divided) return u"-" + Mid(T, 1, p - 2) + u"*" + DU + u"/(" + u + u")^" + C(2.0L) + From(T, q);
  return Mid(T, 1, p - 1) + DU + From(T, q);
}

}  // namespace

Text Differentiate(const Text& text, const Text& V, int16_t& errors) {
  Text result;
  long start = 1, i = 2;
  do {
    while (i <= Len(text) && !IsSign(At(text, i))) {
      if (At(text, i) == u'(') i = MatchParen(text, i);
      ++i;
    }
    result += DifferentiateTerm(Mid(text, start, i - 1), V, errors);
    CheckFormulaLength(Len(result));
    start = i;
    ++i;
  } while (i < Len(text));
  return result;
}

namespace {

// End of the exponent that follows the "^" at hat (a group or a two-character name).
long ExponentEnd(const Text& T, long hat) {
  return (Peek(T, hat + 1) == u'(') ? MatchParen(T, hat + 1) : hat + 2;
}

}  // namespace

Text DifferentiateTerm(const Text& term, const Text& V, int16_t& errors) {
  Text D;
  if (term.find(V) == Text::npos) return D;
  Text T = term;
  long p = 0;
  for (;;) {
    do {
      ++p;
    } while (!(Mid(T, p, p + 1) == V || At(T, p) == u'(' || p >= Len(T)));
    if (p >= Len(T)) return D;
    const bool isVariable = Mid(T, p, p + 1) == V;
    if (isVariable && Peek(T, p - 1) == u'^') {
      CountError(errors);  // the variable alone as an exponent
      return Text();
    }
    // A chain a^b^c is (a^b)^c: a base that holds the variable is put in parentheses
    // with the exponents before the last, so that the power rule sees the whole base (an
    // exponent, and a function's argument, are no such base).
    const long q0 = isVariable ? p + 2 : MatchParen(T, p) + 1;
    const bool base = Peek(T, p - 1) != u'^' && !(!isVariable && p > 3 && InClass(At(T, p - 2), kFunctionLetters)) &&
                      Mid(T, p, q0 - 1).find(V) != Text::npos;
    if (base && Peek(T, q0) == u'^' && Peek(T, ExponentEnd(T, q0) + 1) == u'^') {
      long end = ExponentEnd(T, q0);
      while (Peek(T, ExponentEnd(T, end + 1) + 1) == u'^') end = ExponentEnd(T, end + 1);
      T = Mid(T, 1, p - 1) + u"(" + Mid(T, p, end) + u")" + From(T, end + 1);
    }
    Text u, du;
    long q;
    if (isVariable && At(T, p) != u'(') {
      u = V;
      q = p + 2;
      du = C(1.0L);
    } else {
      long close = 0;
      u = InnerText(T, p, close);
      if (u.empty() || !IsSign(u[0])) u = u"+" + u;
      q = close + 1;
      du = Differentiate(u, V, errors);
      if (Peek(T, p - 1) == u'^' && !du.empty()) CountError(errors);  // an exponent holding it
    }
    if (errors != 0) return D;
    if (du.empty() || du == u"+") continue;  // nothing here: search on inside the group
    D += ApplyRule(T, p, q, u, du, At(T, p) == u'(', errors);
    CheckFormulaLength(Len(D));
    p = q;
    if (!(p < Len(T) && errors == 0)) return D;
  }
}

}  // namespace quellar
