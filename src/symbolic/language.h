// The formula language: the forms of a formula's text, its names and its functions.
//
// ---- the three forms -------------------------------------------------------------------
// The user writes a formula in the user form, with names and numbers as he reads them:
//   «A2*F1/D1 + A3*A1*F1*F2/D1», «Exp(-A1/P1)», «Log10(D2)^2», «Tt(1)»
// PrepareFormula turns it into the internal form on which the simplifier, the
// differentiator and the compiler work; DisplayFormula turns an internal text into the
// display form that goes back to the host (the user form without blanks, numbers as the
// module writes them).
//
// ---- the internal form -------------------------------------------------------------------
// - A text is a sum of terms, and every term is led by its sign, the first one too:
//   «+Ab*Fa/Da+Ac*Aa*Fa*Fb/Da». Within a term: factors joined by "*" and "/", powers "^"
//   (a chain a^b^c is (a^b)^c), groups in parentheses, and function calls.
// - A name is two characters: a kind letter and the character of code 96 + n for index n:
//     A  parameter A1..A30          (VarA)      «Aa» is A1, «A~» is A30
//     C  pooled constant 1..29      (ConstantPool)
//     D  datum of a species D1..D12 (VarD)      «Dl» is D12
//     F  free variable F1..F12      (VarF)
//     P  condition P1..P6           (VarP)
//   Every number of the user form becomes the name of a pooled constant: «2.5» is «Cb» when
//   2.5 is the pool's second entry. A "-" in front of a number joins it unless the number is
//   the base of a power.
// - A function is its two-letter code followed by "(", its argument and ")": «Ex(-Aa/Pa)».
//   The codes are those of kFunctions below; each first letter is a function letter, and no
//   function letter is a name's kind letter.
// - A list function takes a list of pooled constants, one separator character between two
//   of them: «Bd(Ca,Cb)». Each item is rounded to an integer; the first is a species number
//   and the others are numbers of the cells that the function zeroes. List functions are
//   written in the user form as in the internal form, their items as numbers: «Bd(2,1)».
#pragma once

#include "symbolic/opcodes.h"

#include <cstddef>
#include <string_view>

namespace quellar {

// Kind letters of the names, and of the names of value cells (every kind but constants).
inline constexpr std::string_view kNameLetters = "ACDFP";
inline constexpr std::string_view kVariableLetters = "ADFP";

// How the differentiator treats a function's occurrence in a term.
enum class DerivativeRule : uint8_t {
  Ln,       // (Ln u)' = u' / u          divided: -(u' / (u Ln(u)^2))
  Exp,      // (Ex u)' = u' Ex(u)        divided: refused (a formula error)
  Pow10,    // (Ed u)' = ln(10) u' Ed(u) divided: refused
  Sqrt,     // (Sr u)' = 0.5 u' / Sr(u)  divided: -(u' / (2 u^1.5))
  Refused,  // no rule: a formula error
  AsGroup,  // no rule of its own: the argument is differentiated as a plain group (the items
            // of a list function are constants, so nothing of it is)
};

// One function of the language.
struct Function {
  std::u16string_view user;  // its name in the user form; only the first two letters are
                             // read, the second in either case
  std::u16string_view code;  // its two-letter code in the internal form
  Op op;                     // the compiled operation
  bool list;                 // takes a list of constants
  DerivativeRule derivative;
};

// Sorted by code (FunctionOfCode searches it by halves).
inline constexpr Function kFunctions[] = {
    {u"Bd", u"Bd", OpFDerZeroF, true, DerivativeRule::AsGroup},
    {u"Edc", u"Ed", OpPow10, false, DerivativeRule::Pow10},
    {u"Exp", u"Ex", OpExp, false, DerivativeRule::Exp},
    {u"Log10", u"Ld", OpLog10, false, DerivativeRule::Refused},
    {u"Ln", u"Ln", OpLn, false, DerivativeRule::Ln},
    {u"Ns", u"Ns", OpFDerZeroA, true, DerivativeRule::AsGroup},
    {u"Srt", u"Sr", OpSqrt, false, DerivativeRule::Sqrt},
    {u"Tt", u"Tt", OpTotal, true, DerivativeRule::AsGroup},
};
inline constexpr size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// The function whose code is the two characters a, b; null when there is none.
constexpr const Function* FunctionOfCode(char16_t a, char16_t b) {
  const char16_t pair[2] = {a, b};
  const std::u16string_view code{pair, 2};
  size_t lo = 0, hi = kFunctionCount;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = kFunctions[mid].code.compare(code);
    if (c == 0) return &kFunctions[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

constexpr char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// The function, not a list function, whose user name begins with the letter a followed by
// the letter b in either case; null when there is none.
constexpr const Function* FunctionOfUserName(char16_t a, char16_t b) {
  for (const Function& f : kFunctions)
    if (!f.list && f.user[0] == a && UpperAscii(f.user[1]) == UpperAscii(b)) return &f;
  return nullptr;
}

// ---- letter sets ------------------------------------------------------------------------
// A set of ASCII characters, given by its members, for InClass (symbolic/text.h).
struct LetterSet {
  char chars[32] = {};
  size_t count = 0;
  constexpr operator std::string_view() const { return {chars, count}; }
};

constexpr LetterSet Join(std::string_view a, std::string_view b) {
  LetterSet set;
  for (std::string_view part : {a, b})
    for (char c : part) set.chars[set.count++] = c;
  return set;
}

// The first letters of the codes (of the list functions only when `lists`, of every
// function otherwise), each once.
constexpr LetterSet FirstLetters(bool lists) {
  LetterSet set;
  for (const Function& f : kFunctions) {
    if (lists && !f.list) continue;
    const char c = static_cast<char>(f.code[0]);
    if (std::string_view(set).find(c) == std::string_view::npos) set.chars[set.count++] = c;
  }
  return set;
}

// Letters that begin a function's code: «BELNST».
inline constexpr LetterSet kFunctionLetters = FirstLetters(false);
// Letters that begin a list function's code: «BNT».
inline constexpr LetterSet kListLetters = FirstLetters(true);

}  // namespace quellar
