// The formulas of a model file read as the module reads them, so that what the module would
// misread is refused here, with the place and the nearest name: the module strips every blank
// first ("A1 0" is A10), knows a function by its first letters ("Log1p(" would be Log10,
// "Exq(" Exp), ignores one character left over at the end ("A1*F1*", "A1*F1x"), and reads
// C1..C29 as its own internal constants.
//
// The grammar, on the text without blanks:
//   formula  := [sign] term {sign term}
//   term     := factor {("*" [sign] | "/" ["+"]) factor}
//   factor   := item {"^" exponent}
//   exponent := [sign] number | name | "(" formula ")"
//   item     := number | name | "(" formula ")" | function "(" formula ")"
//             | list "(" integer {"," integer} ")"
//   function := Exp | Edc | Ln | Log10 | Srt        list := Tt | Bd | Ns
//   name     := A | D | F | P, then one or two digits
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qcli {

// What a formula may name: A1..A<parameters>, D1../F1..<species>, P1..<conditions>; the
// species and cells of Tt, Bd and Ns within the same counts.
struct FormulaCounts {
  int parameters = 0;
  int species = 0;
  int conditions = 0;
  // The labels and columns of the model file, each with what it is and the name formulas
  // give it ("K", "the label of parameter 1: formulas name it A1"), so that a label written
  // in a formula is answered with its name.
  std::vector<std::pair<std::string, std::string>> labels;
};

struct FormulaCheck {
  std::string fault;  // empty when the formula is sound
  size_t at = 0;      // the character (from 1) of the text as written where the fault is
  // The names A, D, F and P it reads, each once, in the order of their first use.
  std::vector<std::pair<char, int>> names;
};

FormulaCheck CheckFormula(const std::string& text, const FormulaCounts& counts);

// The known name nearest to `word` (a function's name, or a name of `counts`), "" when
// none is near enough to be meant.
std::string NearestName(const std::string& word, bool function_expected, const FormulaCounts& counts);

}  // namespace qcli
