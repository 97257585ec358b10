// Preparation of user formulas into the internal form, the display form of internal
// texts, and the term-by-term product of a text with a variable.
#include "symbolic/formula.h"
#include "symbolic/text.h"

#include <string>

namespace quellar {

namespace {

constexpr std::string_view kSigns = "+-";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kNumberChars = ".0123456789Ee";
constexpr std::string_view kExponentLetters = "Ee";
constexpr std::string_view kVariableLetters = "ADFP";

// Adds to the error counter, saturating like the module's status word: a count of
// faults must never wrap round to zero.
void AddErrors(int16_t& errors, long n) {
  long s = static_cast<long>(errors) + n;
  if (s > INT16_MAX) s = INT16_MAX;
  errors = static_cast<int16_t>(s);
}

Text Chr(long code) { return Text(1, static_cast<char16_t>(code)); }

Text Decimal(long n) {
  Text t;
  for (char c : std::to_string(n)) t.push_back(static_cast<char16_t>(c));
  return t;
}

}  // namespace

void PrepareFormula(Text& text, int16_t& errors) {
  errors = 0;
  StripBlanks(text);
  if (!InClass(At(text, 1), kSigns)) text = u"+" + text;

  long i = 1;
  while (i <= Len(text)) {
    const char16_t c = At(text, i);
    if (c == u'(') {
      if (At(text, i - 1) == u'(') text = Mid(text, 1, i - 1) + u"+" + From(text, i);
      i += 1;
    } else if (c == u'L') {
      const char16_t n = At(text, i + 1);
      if (n == u'N' || n == u'n')
        text = Mid(text, 1, i) + u"n" + From(text, i + 2);
      else if (n == u'O' || n == u'o')
        text = Mid(text, 1, i) + u"d" + From(text, i + 5);  // "Log10(" -> "Ld("
      else
        AddErrors(errors, 1);
      i += 2;
    } else if (c == u'E') {
      const char16_t n = At(text, i + 1);
      if (n == u'X' || n == u'x')
        text = Mid(text, 1, i) + u"x" + From(text, i + 3);  // "Exp(" -> "Ex("
      else if (n == u'D' || n == u'd')
        text = Mid(text, 1, i) + u"d" + From(text, i + 3);  // "Edc(" -> "Ed("
      else
        AddErrors(errors, 1);
      i += 2;
    } else if (c == u'S') {
      const char16_t n = At(text, i + 1);
      if (n == u'R' || n == u'r')
        text = Mid(text, 1, i) + u"r" + From(text, i + 3);  // "Srt(" -> "Sr("
      else
        AddErrors(errors, 1);
      i += 2;
    } else if (c == u'B' || c == u'N' || c == u'T') {
      i += 2;
    } else if (InClass(c, "ACDFP")) {
      // A name with a decimal index of one or two digits; the index becomes the
      // character of code 96 + index.
      long bad = 0;
      if (i < Len(text) - 1 && InClass(At(text, i + 2), kDigits)) {
        const long n = DecimalToInteger(Mid(text, i + 1, i + 2), bad);
        text = Mid(text, 1, i) + Chr(96 + n) + From(text, i + 3);
      } else {
        const long n = DecimalToInteger(Mid(text, i + 1, i + 1), bad);
        text = Mid(text, 1, i) + Chr(96 + n) + From(text, i + 2);
      }
      AddErrors(errors, bad);
      i += 2;
    } else if (c == u'.' || InClass(c, kDigits)) {
      // A number: it runs over digits, "." and exponent letters, and the character after
      // an exponent letter is the exponent's sign or first digit.
      const long start = i;
      Text digits(1, c);
      i += 1;
      while (i <= Len(text) && InClass(At(text, i), kNumberChars)) {
        const char16_t d = At(text, i);
        digits.push_back(d);
        i += 1;
        if (InClass(d, kExponentLetters)) {
          digits.push_back(At(text, i));
          i += 1;
        }
      }
      // A "-" in front joins the number (a "+" takes its place), unless the number is
      // the base of a power: "-2^2" is -(2^2). A "-" right after "^" always joins: the
      // number is an exponent, as in "F1^-2" and in the chain "F1^-2^3" = (F1^-2)^3.
      Text prefix;
      const bool base = i <= Len(text) && At(text, i) == u'^';
      const bool exponent = start > 2 && At(text, start - 2) == u'^';
      if (At(text, start - 1) == u'-' && (!base || exponent)) {
        digits = u"-" + digits;
        prefix = Mid(text, 1, start - 2) + u"+";
      } else {
        prefix = Mid(text, 1, start - 1);
      }
      long bad = 0;
      const Real value = DecimalToReal(digits, bad);
      AddErrors(errors, bad);
      text = prefix + PoolConstant(value) + From(text, i);
      i = Len(prefix) + 3;
    } else {
      i += 1;
    }
  }
}

void DisplayFormula(Text& text) {
  long i = 1;
  while (i <= Len(text)) {
    const bool hasNext = i < Len(text);
    if (At(text, i) == u'L' && hasNext && At(text, i + 1) == u'd')
      text = Mid(text, 1, i) + u"og10" + From(text, i + 2);
    if (At(text, i) == u'E' && hasNext && At(text, i + 1) == u'x')
      text = Mid(text, 1, i) + u"xp" + From(text, i + 2);
    if (At(text, i) == u'E' && hasNext && At(text, i + 1) == u'd')
      text = Mid(text, 1, i) + u"dc" + From(text, i + 2);
    if (At(text, i) == u'S' && hasNext && At(text, i + 1) == u'r')
      text = Mid(text, 1, i) + u"rt" + From(text, i + 2);
    if (InClass(At(text, i), kVariableLetters))
      text = Mid(text, 1, i) + Decimal(static_cast<long>(At(text, i + 1)) - 96) + From(text, i + 2);
    if (At(text, i) == u'C') {
      Text t = NumberText(PooledValue(Mid(text, i, i + 1)));
      if (!t.empty() && t[0] == u'-') {
        // A negative constant keeps its own sign after "(" and replaces a "+" before it;
        // elsewhere, and always as the base of a power, it stands in parentheses.
        const bool base = i + 2 <= Len(text) && At(text, i + 2) == u'^';
        const char16_t before = At(text, i - 1);
        if (base) {
          t = u"(" + t + u")";
        } else if (before == u'(') {
        } else if (before == u'+') {
          text = Mid(text, 1, i - 2) + From(text, i);
          i -= 1;
        } else {
          t = u"(" + t + u")";
        }
      }
      text = Mid(text, 1, i - 1) + t + From(text, i + 2);
      i += Len(t);
    }
    i += 1;
  }
  while (!text.empty() && (text[0] == u'+' || text[0] == u' ')) text.erase(0, 1);
}

Text MultiplyTerms(const Text& text, const Text& V) {
  Text result;
  long last = 0;
  long i = 1;
  while (i < Len(text)) {
    if (At(text, i) == u'(') i = MatchParen(text, i);
    if (InClass(At(text, i), kSigns)) {
      result += Mid(text, last + 1, i) + V + u"*";
      last = i;
    }
    i += 1;
  }
  return result + Mid(text, last + 1, Len(text));
}

}  // namespace quellar
