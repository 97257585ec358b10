// Preparation of user formulas into the internal form, the display form of internal
// texts, and the term-by-term product of a text with a variable.
#include "symbolic/formula.h"

#include "core/status.h"
#include "symbolic/bounds.h"
#include "symbolic/language.h"
#include "symbolic/text.h"

#include <string>

namespace quellar {

namespace {

constexpr std::string_view kSigns = "+-";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kNumberChars = ".0123456789Ee";
constexpr std::string_view kExponentLetters = "Ee";

Text Chr(long code) { return Text(1, static_cast<char16_t>(code)); }

// The function name at position i of a user text. A list function is written in its
// internal form and passed over. Any other is known by its first two letters, the second
// in either case, and its name becomes its code: the whole length of the name goes,
// whatever its letters after the second. Counts a fault for no such function.
void ReadFunctionName(Text& text, long i, int16_t& errors) {
  if (InClass(At(text, i), kListLetters)) return;
  const Function* f = FunctionOfUserName(At(text, i), At(text, i + 1));
  if (f == nullptr) {
    AddSaturating16(errors, 1);
    return;
  }
  text = Mid(text, 1, i - 1) + Text(f->code) + From(text, i + static_cast<long>(f->user.size()));
}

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
    } else if (InClass(c, kFunctionLetters)) {
      ReadFunctionName(text, i, errors);
      i += 2;
    } else if (InClass(c, kNameLetters)) {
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
      AddSaturating16(errors, bad);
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
      AddSaturating16(errors, bad);
      text = prefix + PoolConstant(value) + From(text, i);
      i = Len(prefix) + 3;
    } else {
      i += 1;
    }
  }
  CheckFormulaText(text);
}

void DisplayFormula(Text& text) {
  long i = 1;
  while (i <= Len(text)) {
    if (i < Len(text)) {
      // A function's code becomes its name.
      const Function* f = FunctionOfCode(At(text, i), At(text, i + 1));
      if (f != nullptr && f->user != f->code) text = Mid(text, 1, i - 1) + Text(f->user) + From(text, i + 2);
    }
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
  result += Mid(text, last + 1, Len(text));
  CheckFormulaLength(Len(result));
  return result;
}

}  // namespace quellar
