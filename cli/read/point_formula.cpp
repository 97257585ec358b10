#include "read/point_formula.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "quellar.h"

namespace qcli {
namespace {

// The module's threshold of zero and its counterpart.
constexpr double kTiny = 1e-200;
constexpr double kHuge = 1e200;

// A fault of the text: where (an index into the text without blanks) and what.
struct Fault {
  size_t at;
  std::string what;
};

// The state of one compilation: the text without blanks, where each of its characters stood in
// the text as written, the cursor, the kinds of name allowed, and the formula being built.
struct Scan {
  std::string text;
  std::vector<size_t> origin;
  size_t at = 0;
  std::string kinds;
  PointFormula* out = nullptr;

  char Peek(size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
  [[noreturn]] void Throw(std::string what) const { throw Fault{at, std::move(what)}; }
  void Emit(FormulaOp op) { out->steps.push_back({op, 0, 0, 0}); }
};

// The functions, as the module accepts them in a formula: the first letter, the letters allowed
// second, how many characters of any kind follow before the "(", the operation and the name the
// module shows.
struct FunctionSpelling {
  char first;
  const char* second;
  size_t skipped;
  FormulaOp op;
  const char* shown;
};

constexpr FunctionSpelling kFunctions[] = {
    {'E', "xX", 1, FormulaOp::kExp, "Exp"},  {'E', "dD", 1, FormulaOp::kPow10, "Edc"},
    {'L', "nN", 0, FormulaOp::kLn, "Ln"},    {'L', "oO", 3, FormulaOp::kLog10, "Log10"},
    {'S', "rR", 1, FormulaOp::kSqrt, "Srt"},
};

// The list functions of the module, which read its solved species.
constexpr const char* kModuleOnly[] = {"Tt(", "Bd(", "Ns("};

void Formula(Scan& s);

// number := (digit | ".") {digit | "." | "E" x | "e" x}, x any one character
void Number(Scan& s) {
  const size_t start = s.at;
  while (std::isdigit(static_cast<unsigned char>(s.Peek())) || s.Peek() == '.' || s.Peek() == 'E' || s.Peek() == 'e')
    s.at += (s.Peek() == 'E' || s.Peek() == 'e') && s.at + 1 < s.text.size() ? 2 : 1;
  const std::string digits = s.text.substr(start, s.at - start);
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size() || !std::isfinite(v)) {
    s.at = start;
    s.Throw(fmt::format("'{}' is not a number", digits));
  }
  s.out->steps.push_back({FormulaOp::kNumber, 0, 0, v});
}

// name := kind digit [digit]
void Name(Scan& s) {
  const char kind = s.Peek();
  size_t digits = 0, word = 0;
  while (digits < 2 && std::isdigit(static_cast<unsigned char>(s.Peek(1 + digits)))) ++digits;
  while (std::isalnum(static_cast<unsigned char>(s.Peek(word))) || s.Peek(word) == '_') ++word;
  if (std::string("ACDFP").find(kind) == std::string::npos || digits == 0)
    s.Throw(fmt::format("unknown name '{}' (names are A1..A30, D1..D12, P1..P6; functions Exp, Edc, Ln, Log10, Srt)",
                        s.text.substr(s.at, word)));
  const int index = std::atoi(s.text.substr(s.at + 1, digits).c_str());
  const std::string name = s.text.substr(s.at, digits + 1);
  if (s.kinds.find(kind) == std::string::npos) {
    const char* what = kind == 'F'   ? "a free value, which only the module knows"
                       : kind == 'C' ? "a constant of the module"
                       : kind == 'A' ? "a parameter"
                       : kind == 'D' ? "a species datum"
                                     : "a condition";
    std::vector<std::string> allowed;
    for (char k : s.kinds) allowed.push_back(k == 'A' ? "A1..A30" : k == 'D' ? "D1..D12" : k == 'F' ? "F1..F12" : "P1..P6");
    s.Throw(fmt::format("{} is {}; this formula may name {}", name, what, fmt::join(allowed, ", ")));
  }
  const int limit = kind == 'A' ? 30 : kind == 'D' || kind == 'F' ? 12 : 6;
  if (index < 1 || index > limit) s.Throw(fmt::format("{} is beyond {}{}", name, kind, limit));
  s.out->steps.push_back({FormulaOp::kName, kind, index, 0});
  if (std::find(s.out->names.begin(), s.out->names.end(), std::make_pair(kind, index)) == s.out->names.end())
    s.out->names.emplace_back(kind, index);
  s.at += digits + 1;
}

// group := "(" formula ")"
void Group(Scan& s) {
  const size_t open = s.at;
  ++s.at;
  Formula(s);
  if (s.Peek() != ')') {
    if (s.at >= s.text.size()) {
      s.at = open;
      s.Throw("this '(' is never closed");
    }
    s.Throw(fmt::format("expected ')' or an operator, found '{}'", s.Peek()));
  }
  ++s.at;
}

// The function spelt at the cursor, or nullptr.
const FunctionSpelling* FunctionAt(const Scan& s) {
  for (const FunctionSpelling& f : kFunctions)
    if (s.Peek() == f.first && s.Peek(1) != '\0' && std::string(f.second).find(s.Peek(1)) != std::string::npos &&
        s.Peek(2 + f.skipped) == '(')
      return &f;
  return nullptr;
}

// item := number | name | group | function group
void Item(Scan& s) {
  const char c = s.Peek();
  if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number(s);
  if (c == '(') return Group(s);
  if (const FunctionSpelling* f = FunctionAt(s)) {
    s.at += 2 + f->skipped;
    Group(s);
    return s.Emit(f->op);
  }
  for (const char* list : kModuleOnly)
    if (s.text.compare(s.at, 3, list) == 0)
      s.Throw(fmt::format("{}) is computed by the module only, from the species it solves", list));
  if (std::isalpha(static_cast<unsigned char>(c))) return Name(s);
  if (c == '\0') s.Throw("the formula ends where a number, a name or '(' should follow");
  if (c == '+' || c == '-') s.Throw("a sign stands only at the start of a formula, a group or an argument");
  s.Throw(fmt::format("expected a number, a name, a function or '(', found '{}'", c));
}

// power := item {"^" item}
void Power(Scan& s) {
  Item(s);
  while (s.Peek() == '^') {
    ++s.at;
    Item(s);
    s.Emit(FormulaOp::kPower);
  }
}

// term := power {("*" | "/") power}; a sign before the term belongs to its first power
void Term(Scan& s, bool negative) {
  Power(s);
  if (negative) s.Emit(FormulaOp::kNegate);
  while (s.Peek() == '*' || s.Peek() == '/') {
    const FormulaOp op = s.Peek() == '*' ? FormulaOp::kMultiply : FormulaOp::kDivide;
    ++s.at;
    Power(s);
    s.Emit(op);
  }
}

// formula := [sign] term {sign term}
void Formula(Scan& s) {
  bool negative = false;
  if (s.Peek() == '+' || s.Peek() == '-') negative = s.text[s.at++] == '-';
  Term(s, negative);
  while (s.Peek() == '+' || s.Peek() == '-') {
    negative = s.text[s.at++] == '-';
    Term(s, negative);
    s.Emit(FormulaOp::kAdd);
  }
}

// The module's power: 0 to a non-integral power is 0 (std::pow agrees with it elsewhere).
double ModulePower(double base, double exponent) {
  if (base == 0 && exponent != std::trunc(exponent)) return 0;
  return std::pow(base, exponent);
}

double Logarithm(double v, FormulaGuards guards) {
  return guards == FormulaGuards::kModule && !(v > kTiny) ? std::log(kTiny) : std::log(v);
}

double Cell(const FormulaStep& step, const FormulaCells& cells) {
  const std::span<const double> cell = step.kind == 'A'   ? cells.a
                                       : step.kind == 'D' ? cells.d
                                       : step.kind == 'F' ? cells.f
                                                          : cells.p;
  const size_t i = static_cast<size_t>(step.index - 1);
  return i < cell.size() ? cell[i] : std::nan("");
}

// The result of a binary operation on a and b.
double Binary(FormulaOp op, double a, double b, FormulaGuards guards) {
  const bool module = guards == FormulaGuards::kModule;
  switch (op) {
    case FormulaOp::kAdd: return a + b;
    case FormulaOp::kMultiply: return a * b;
    case FormulaOp::kDivide: return module && std::fabs(b) <= kTiny ? kHuge : a / b;
    case FormulaOp::kPower: return module ? ModulePower(a, b) : std::pow(a, b);
    default: return std::nan("");
  }
}

// The result of a function of v.
double Unary(FormulaOp op, double v, FormulaGuards guards) {
  const bool module = guards == FormulaGuards::kModule;
  switch (op) {
    case FormulaOp::kNegate: return -v;
    case FormulaOp::kExp: return std::exp(v);
    case FormulaOp::kPow10: return module ? ModulePower(10, v) : std::pow(10.0, v);
    case FormulaOp::kLn: return Logarithm(v, guards);
    case FormulaOp::kLog10: return Logarithm(v, guards) / std::log(10.0);
    case FormulaOp::kSqrt: return module && !(v > kTiny) ? 0 : std::sqrt(v);
    default: return std::nan("");
  }
}

}  // namespace

FormulaCompilation CompilePointFormula(const std::string& text, const std::string& kinds) {
  FormulaCompilation c;
  c.formula.text = text;
  Scan s;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\t') s.text += text[i], s.origin.push_back(i + 1);
  s.kinds = kinds;
  s.out = &c.formula;
  try {
    if (s.text.empty()) s.Throw("the formula is empty");
    // The module's limits of a formula hold here too: the parser recurses once per group.
    if (text.size() > QUELLAR_MAX_FORMULA_LENGTH)
      s.Throw(fmt::format("a formula of {} characters; at most {}", text.size(),
                          static_cast<int>(QUELLAR_MAX_FORMULA_LENGTH)));
    int depth = 0, deepest = 0;
    for (char ch : s.text) deepest = std::max(deepest, depth += ch == '(' ? 1 : ch == ')' ? -1 : 0);
    if (deepest > QUELLAR_MAX_FORMULA_DEPTH)
      s.Throw(fmt::format("parentheses nested {} deep; at most {}", deepest,
                          static_cast<int>(QUELLAR_MAX_FORMULA_DEPTH)));
    Formula(s);
    if (s.at < s.text.size())
      s.Throw(s.Peek() == ')' ? "this ')' closes nothing"
                              : fmt::format("unexpected '{}' after a complete formula", s.Peek()));
  } catch (const Fault& f) {
    const size_t position = f.at < s.origin.size() ? s.origin[f.at] : text.size() + 1;
    c.error = fmt::format("at character {}: {}", position, f.what);
    c.formula.steps.clear();
  }
  return c;
}

double EvaluatePointFormula(const PointFormula& formula, const FormulaCells& cells, FormulaGuards guards) {
  std::vector<double> stack;
  for (const FormulaStep& step : formula.steps) {
    switch (step.op) {
      case FormulaOp::kNumber: stack.push_back(step.value); break;
      case FormulaOp::kName: stack.push_back(Cell(step, cells)); break;
      case FormulaOp::kAdd:
      case FormulaOp::kMultiply:
      case FormulaOp::kDivide:
      case FormulaOp::kPower: {
        const double b = stack.back();
        stack.pop_back();
        stack.back() = Binary(step.op, stack.back(), b, guards);
        break;
      }
      default: stack.back() = Unary(step.op, stack.back(), guards);
    }
  }
  return stack.size() == 1 ? stack.back() : std::nan("");
}

}  // namespace qcli
