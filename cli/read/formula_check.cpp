#include "read/formula_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "quellar.h"

namespace qcli {
namespace {

constexpr const char* kFunctions[] = {"Exp", "Edc", "Ln", "Log10", "Srt"};
constexpr const char* kLists[] = {"Tt", "Bd", "Ns"};
constexpr int kMaxListItems = 12;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A fault: where (an index into the text without blanks) and what.
struct Fault {
  size_t at;
  std::string what;
};

// The state of one check: the text without blanks (the module strips blanks, and blanks
// only, before it reads anything), where each of its characters stood in the text as
// written, the cursor, the counts and the result.
struct Scan {
  std::string text;
  std::vector<size_t> origin;
  size_t at = 0;
  int depth = 0;
  FormulaCounts counts;
  FormulaCheck* out = nullptr;

  char Peek(size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
  bool AtEnd() const { return at >= text.size(); }
  [[noreturn]] void Throw(std::string what) const { throw Fault{at, std::move(what)}; }
  [[noreturn]] void ThrowAt(size_t where, std::string what) const { throw Fault{where, std::move(what)}; }
};

// The character at the cursor as a message shows it: a whole UTF-8 sequence, a control
// character by its code.
std::string ShownCharacter(const Scan& s) {
  const unsigned char c = static_cast<unsigned char>(s.Peek());
  if (c >= 0x80) {
    size_t n = 1;
    while (n < 4 && (static_cast<unsigned char>(s.Peek(n)) & 0xC0) == 0x80) ++n;
    return s.text.substr(s.at, n);
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("\\x{:02x}", c);
  return std::string(1, static_cast<char>(c));
}

void Formula(Scan& s);

// A word or a number that blanks split in the text as written: the module reads it whole.
void RefuseSplit(const Scan& s, size_t start) {
  const std::string token = s.text.substr(start, s.at - start);
  if (s.origin[s.at - 1] - s.origin[start] + 1 != token.size())
    s.ThrowAt(start, fmt::format("blanks do not separate: the module reads {} here", token));
}


// number := (digit | ".") {digit | "." | "E" x | "e" x}, x any one character, as the module
// takes a number; what it took must then read as a decimal number.
void Number(Scan& s) {
  const size_t start = s.at;
  while (IsDigit(s.Peek()) || s.Peek() == '.' || s.Peek() == 'E' || s.Peek() == 'e')
    s.at += (s.Peek() == 'E' || s.Peek() == 'e') && s.at + 1 < s.text.size() ? 2 : 1;
  RefuseSplit(s, start);
  const std::string digits = s.text.substr(start, s.at - start);
  size_t i = 0, mantissa = 0;
  while (i < digits.size() && IsDigit(digits[i])) ++i, ++mantissa;
  if (i < digits.size() && digits[i] == '.') ++i;
  while (i < digits.size() && IsDigit(digits[i])) ++i, ++mantissa;
  if (mantissa > 0 && i < digits.size() && (digits[i] == 'E' || digits[i] == 'e')) {
    size_t j = i + 1;
    if (j < digits.size() && (digits[j] == '+' || digits[j] == '-')) ++j;
    const size_t exponent = j;
    while (j < digits.size() && IsDigit(digits[j])) ++j;
    if (j > exponent) i = j;
  }
  if (mantissa == 0 || i != digits.size()) s.ThrowAt(start, fmt::format("'{}' is not a number", digits));
}

// An integer of a list function's arguments: digits only.
int ListInteger(Scan& s) {
  const size_t start = s.at;
  while (IsDigit(s.Peek())) ++s.at;
  if (s.at > start) RefuseSplit(s, start);
  if (s.at == start || s.at - start > 4) s.ThrowAt(start, "a list function takes plain species or parameter numbers");
  return std::atoi(s.text.substr(start, s.at - start).c_str());
}

std::string Word(Scan& s) {
  const size_t start = s.at;
  while (IsWordChar(s.Peek())) ++s.at;
  RefuseSplit(s, start);
  return s.text.substr(start, s.at - start);
}

bool OneOf(const std::string& word, const auto& names) {
  return std::find(std::begin(names), std::end(names), word) != std::end(names);
}

// The noun and the count of the names of kind `kind`.
std::pair<const char*, int> KindCount(char kind, const FormulaCounts& c) {
  if (kind == 'A') return {"parameters", c.parameters};
  if (kind == 'P') return {"conditions", c.conditions};
  return {"species", c.species};
}

// name := (A | D | F | P) digit [digit]; `word` is the whole word at `start`.
void Name(Scan& s, const std::string& word, size_t start) {
  const char kind = word[0];
  const int index = std::atoi(word.c_str() + 1);
  const auto [noun, count] = KindCount(kind, s.counts);
  if (index < 1)
    s.ThrowAt(start, fmt::format("{} is no name: the {} are {}1..{}{}", word, noun, kind, kind, std::max(count, 1)));
  if (index > count)
    s.ThrowAt(start, fmt::format("names {}{}, but the model file declares {} {}", kind, index, count, noun));
  const std::pair<char, int> name{kind, index};
  if (std::find(s.out->names.begin(), s.out->names.end(), name) == s.out->names.end()) s.out->names.push_back(name);
}

bool IsName(const std::string& word) {
  if (word.size() < 2 || word.size() > 3 || std::string("ADFP").find(word[0]) == std::string::npos) return false;
  return std::all_of(word.begin() + 1, word.end(), IsDigit);
}

bool IsConstantName(const std::string& word) {
  return word.size() >= 2 && word[0] == 'C' && std::all_of(word.begin() + 1, word.end(), IsDigit);
}

[[noreturn]] void UnknownWord(Scan& s, const std::string& word, size_t start) {
  if (IsConstantName(word))
    s.ThrowAt(start, fmt::format("{} would read one of the module's internal constants; write the number itself",
                                 word));
  for (const auto& [label, name] : s.counts.labels)
    if (word == label) s.ThrowAt(start, fmt::format("'{}' is {}", word, name));
  const bool called = s.Peek() == '(';
  const std::string near = NearestName(word, called, s.counts);
  s.ThrowAt(start, fmt::format("unknown {} '{}'{}", called ? "function" : "name", word,
                               near.empty() ? "" : fmt::format(" (did you mean '{}'?)", near)));
}

// group := "(" formula ")"
void Group(Scan& s) {
  const size_t open = s.at;
  ++s.at;
  if (s.Peek() == ')') s.Throw("an empty pair of parentheses");
  ++s.depth;
  Formula(s);
  --s.depth;
  if (s.Peek() != ')') {
    if (s.AtEnd()) s.ThrowAt(open, "this '(' is never closed");
    s.Throw(fmt::format("expected ')' or an operator, found '{}'", ShownCharacter(s)));
  }
  ++s.at;
}

// list "(" integer {"," integer} ")": Tt takes one species; Bd a species and free
// variables (species); Ns a species and parameters.
void List(Scan& s, const std::string& list, size_t start) {
  ++s.at;  // "("
  std::vector<int> items;
  for (;;) {
    const size_t item_at = s.at;
    const int n = ListInteger(s);
    items.push_back(n);
    const bool species = items.size() == 1 || list == "Bd";
    const int count = species ? s.counts.species : s.counts.parameters;
    if (n < 1 || n > count)
      s.ThrowAt(item_at, fmt::format("{}(...) names {} {}, but the model file declares {} {}", list,
                                     species ? "species" : "parameter", n, count, species ? "species" : "parameters"));
    if (s.Peek() != ',') break;
    ++s.at;
  }
  if (list == "Tt" && items.size() > 1) s.ThrowAt(start, "Tt takes one species number");
  if (static_cast<int>(items.size()) > kMaxListItems)
    s.ThrowAt(start, fmt::format("{} takes at most {} numbers", list, kMaxListItems));
  if (s.Peek() != ')') s.Throw(fmt::format("expected ')' or ',' in the list of {}", list));
  ++s.at;
}

// item := number | name | "(" formula ")" | function "(" formula ")" | list "(" ... ")"
void Item(Scan& s) {
  const char c = s.Peek();
  if (IsDigit(c) || c == '.') return Number(s);
  if (c == '(') return Group(s);
  if (IsLetter(c)) {
    const size_t start = s.at;
    const std::string word = Word(s);
    const bool call = s.Peek() == '(';
    if (OneOf(word, kFunctions) || OneOf(word, kLists)) {
      if (!call) s.ThrowAt(start, fmt::format("{} is a function: its argument follows in parentheses", word));
      if (OneOf(word, kLists)) return List(s, word, start);
      return Group(s);
    }
    if (IsName(word)) {
      if (call) s.Throw(fmt::format("an operator must stand between {} and '('", word));
      return Name(s, word, start);
    }
    UnknownWord(s, word, start);
  }
  if (s.AtEnd()) s.Throw("the formula ends where a number, a name or '(' should follow");
  if (c == ')') s.Throw("')' where a number, a name or '(' should stand");
  if (c == '+' || c == '-')
    s.Throw("a sign stands only at the start of a formula, a group or an argument, or after '*'");
  s.Throw(fmt::format("unexpected character '{}'", ShownCharacter(s)));
}

// exponent := [sign] number | name | "(" formula ")"
void Exponent(Scan& s) {
  if (s.Peek() == '+' || s.Peek() == '-') {
    ++s.at;
    if (!IsDigit(s.Peek()) && s.Peek() != '.') s.Throw("a sign after '^' stands only before a number");
    return Number(s);
  }
  if (IsLetter(s.Peek())) {
    const size_t start = s.at;
    const std::string word = Word(s);
    if (OneOf(word, kFunctions) || OneOf(word, kLists))
      s.ThrowAt(start, fmt::format("a function as an exponent stands in parentheses: ^({}(...))", word));
    s.at = start;
  }
  Item(s);
}

// factor := item {"^" exponent}
void Factor(Scan& s) {
  Item(s);
  while (s.Peek() == '^') {
    ++s.at;
    Exponent(s);
  }
}

// term := factor {("*" [sign] | "/" ["+"]) factor}
void Term(Scan& s) {
  Factor(s);
  while (s.Peek() == '*' || s.Peek() == '/') {
    const char op = s.text[s.at++];
    if (s.Peek() == '+' || (op == '*' && s.Peek() == '-'))
      ++s.at;
    else if (s.Peek() == '-')
      s.Throw("a sign after '/': write the divisor in parentheses, /(-x)");
    Factor(s);
  }
}

// formula := [sign] term {sign term}
void Formula(Scan& s) {
  if (s.Peek() == '+' || s.Peek() == '-') ++s.at;
  Term(s);
  while (s.Peek() == '+' || s.Peek() == '-') {
    ++s.at;
    Term(s);
  }
}

// Edit distance of a and b with adjacent transpositions, letters compared in either case; a
// difference of case alone counts a tenth.
double Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<double>> d(a.size() + 1, std::vector<double>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<double>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<double>(j);
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const double cost = a[i - 1] == b[j - 1] ? 0 : lower(a[i - 1]) == lower(b[j - 1]) ? 0.1 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestName(const std::string& word, bool function_expected, const FormulaCounts& counts) {
  std::vector<std::string> candidates;
  for (const char* f : kFunctions) candidates.emplace_back(f);
  for (const char* f : kLists) candidates.emplace_back(f);
  if (!function_expected) {
    for (int n = 1; n <= counts.parameters; ++n) candidates.push_back(fmt::format("A{}", n));
    for (int n = 1; n <= counts.species; ++n) candidates.push_back(fmt::format("D{}", n)), candidates.push_back(fmt::format("F{}", n));
    for (int n = 1; n <= counts.conditions; ++n) candidates.push_back(fmt::format("P{}", n));
  }
  std::string best;
  double best_distance = 0;
  for (const std::string& c : candidates) {
    const double d = Distance(word, c);
    if (best.empty() || d < best_distance) best = c, best_distance = d;
  }
  // Near enough to be meant: half of the word's letters at most may differ, and at least one.
  const double allowed = std::max(1.0, static_cast<double>(word.size()) / 2);
  return best_distance <= allowed ? best : "";
}

FormulaCheck CheckFormula(const std::string& text, const FormulaCounts& counts) {
  FormulaCheck result;
  Scan s;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ') s.text += text[i], s.origin.push_back(i + 1);
  s.counts = counts;
  s.out = &result;
  try {
    if (text.size() > QUELLAR_MAX_FORMULA_LENGTH)
      s.ThrowAt(0, fmt::format("a formula of {} characters; the module takes at most {}", text.size(),
                               static_cast<int>(QUELLAR_MAX_FORMULA_LENGTH)));
    int depth = 0, deepest = 0;
    for (char c : s.text) deepest = std::max(deepest, depth += c == '(' ? 1 : c == ')' ? -1 : 0);
    if (deepest > QUELLAR_MAX_FORMULA_DEPTH)
      s.ThrowAt(0, fmt::format("parentheses nested {} deep; the module takes at most {}", deepest,
                               static_cast<int>(QUELLAR_MAX_FORMULA_DEPTH)));
    if (s.text.empty()) s.Throw("the formula is empty");
    Formula(s);
    if (!s.AtEnd())
      s.Throw(s.Peek() == ')' ? std::string("this ')' closes nothing")
                              : fmt::format("'{}' left over after a complete formula", ShownCharacter(s)));
  } catch (const Fault& f) {
    result.fault = f.what;
    result.at = f.at < s.origin.size() ? s.origin[f.at] : text.size() + 1;
    result.names.clear();
  }
  return result;
}

}  // namespace qcli
