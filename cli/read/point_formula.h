// Formulas that the program evaluates at a point itself, written as the module's formulas are:
// the plot's x when it is a formula of the data ("D2/D1"), and each species' total, which the
// report checks for values the module would take as zero.
//
// The language is the module's, less what only the module can compute: numbers, the names
// A1..A30, D1..D12 and P1..P6, + - * / ^, parentheses and the functions Exp, Edc, Ln, Log10 and
// Srt. Blanks do not count. A sign stands only at the start of a formula, a group or a function
// argument; it belongs to the first factor of its term, as in the module (-a^b is -(a^b), and
// -a/b is (-a)/b). "^" joins the single item before it and after it, left to right.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qcli {

// One step of a compiled formula, run on a stack of values.
enum class FormulaOp : uint8_t {
  kNumber,    // push value
  kName,      // push the cell of name kind/index
  kNegate,    // top := -top
  kAdd,       // pop b; top := top + b
  kMultiply,  // pop b; top := top * b
  kDivide,    // pop b; top := top / b
  kPower,     // pop b; top := top ^ b
  kExp,       // top := e^top
  kPow10,     // top := 10^top
  kLn,        // top := ln(top)
  kLog10,     // top := log10(top)
  kSqrt,      // top := square root of top
};

struct FormulaStep {
  FormulaOp op = FormulaOp::kNumber;
  char kind = 0;  // kName: A, D, F or P
  int index = 0;  // kName: from 1
  double value = 0;
};

struct PointFormula {
  std::string text;                // as written
  std::vector<FormulaStep> steps;  // postfix
  // The names it reads, each once, in the order of their first use: ('D', 2), ('P', 1) ...
  std::vector<std::pair<char, int>> names;
};

// A formula compiled, or why not: `error` names the first fault and its place ("at character
// 4: ..."), empty when the formula compiled.
struct FormulaCompilation {
  PointFormula formula;
  std::string error;
};

// Compiles `text`; names of a kind letter outside `kinds` (a subset of "ADFP") are faults. Free
// values (F) are the host's own copies of what the module solved (a complex's formula).
FormulaCompilation CompilePointFormula(const std::string& text, const std::string& kinds);

// The values of the names at one point: a[n - 1] is An, d[n - 1] is Dn, p[n - 1] is Pn, f[n - 1]
// is Fn.
struct FormulaCells {
  std::span<const double> a, d, p, f;
};

// How a value is computed where the plain arithmetic has no finite answer.
enum class FormulaGuards {
  kNone,    // IEEE arithmetic: x/0 is infinite, Ln(0) is -infinity, Srt(-1) is not a number
  kModule,  // as the module computes: a divisor of magnitude at most 1e-200 makes the whole term
            // 1e200; Ln and Log10 of an argument at most 1e-200 are those of 1e-200; Srt of an
            // argument at most 1e-200 is 0; 0 to a non-integral power is 0
};

// The value of `formula` at a point; not a number when it names a cell beyond `cells`.
double EvaluatePointFormula(const PointFormula& formula, const FormulaCells& cells, FormulaGuards guards);

}  // namespace qcli
