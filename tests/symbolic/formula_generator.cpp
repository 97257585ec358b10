/*
 * Draws random formula texts by recursive descent through Expr, Term, Factor and Item, all drawing
 * from one seeded generator, so a seed fixes the whole sequence of formulas. Formula resets the
 * per-formula state before each descent: the numbers to pick from, whether C1 may appear, whether
 * groups nest, and the item budget. Item spends that budget, and once it or the depth runs out it
 * yields only names and numbers, which ends the recursion. The two mixes choose the numbers and
 * which optional forms appear.
 */
#include "symbolic/formula_generator.h"

namespace quellar::reference {

FormulaMix RoundTripMix() {
  FormulaMix m;
  // Numbers that the display shows exactly, and a few that it rounds.
  m.numbers = {"0",   "1",  "2",    "3",   "0.5", "1.5",   "2.5",       "10",     "1e2",  ".25",
               "4",   "0.1", "1E-1", "7",  "1",   "2",     "1",         "0",      "1000", "5.",
               "2E+3", "0.125", "12345.678", "2.5E-7", "9999", "0.001", "1e30", "1E-30", "9999.5"};
  m.rounded = {"3.14159265", "0.333333333333", "1.000001234", "2.718281828", "0.0004"};
  m.roundedPercent = 12;
  m.negatedItems = true;
  return m;
}

FormulaMix SimplifierMix() {
  FormulaMix m;
  m.numbers = {"0", "1", "2", "3", "0.5", "1.5", "2.5", "10", "1e2", ".25", "4",
               "0.1", "1E-1", "7", "1", "2", "1", "0", "2.5E-3", "1e+2", "12"};
  m.negatedFactors = true;
  m.nestedPercent = 30;
  return m;
}

std::string FormulaGenerator::Formula() {
  numbers_.clear();
  const int n = 2 + Pick(4);
  for (int i = 0; i < n; ++i)
    numbers_.push_back(!mix_.rounded.empty() && Chance(mix_.roundedPercent) ? OneOf(mix_.rounded) : OneOf(mix_.numbers));
  poolName_ = Chance(20);
  nested_ = mix_.nestedPercent > 0 && Chance(mix_.nestedPercent);
  // Mostly 4 to 17 items; one formula in ten gets 16 to 49.
  budget_ = Chance(10) ? 16 + Pick(34) : 4 + Pick(14);
  // The start depth is 2 to 4 for nested formulas, otherwise 2 to 3, or 2 to 5 one time in ten.
  const int spread = nested_ ? 3 : Chance(10) ? 4 : 2;
  std::string f = Expr(2 + Pick(spread));
  // Up to two blanks, each kept with chance 30 in 100, at any position from before the first
  // character to after the last.
  for (int blanks = Pick(3); blanks > 0; --blanks)
    if (Chance(30)) f.insert(static_cast<size_t>(Pick(static_cast<int>(f.size()) + 1)), " ");
  return f;
}

Values FormulaGenerator::RandomValues(bool signedValues) {
  Values v;
  std::uniform_real_distribution<double> mag(0.5, 2.5);
  const auto one = [&] {
    const Real x = static_cast<Real>(mag(rng_));
    return (signedValues && Chance(50)) ? -x : x;
  };
  for (Real& x : v.A) x = one();
  for (Real& x : v.D) x = one();
  for (Real& x : v.F) x = one();
  for (Real& x : v.P) x = one();
  return v;
}

// expr := ["-" | "+"] term {("+" | "-") term}
std::string FormulaGenerator::Expr(int depth) {
  // A minus with chance 20 in 100; otherwise a plus with chance 5 in 100, so about 4 in 100
  // overall.
  std::string e = Chance(20) ? "-" : Chance(5) ? "+" : "";
  e += Term(depth);
  const int n = Pick(3);
  for (int i = 0; i < n && budget_ > 0; ++i) {
    e += Chance(55) ? "+" : "-";
    e += Term(depth);
  }
  return e;
}

// term := factor {("*" | "/") factor}
std::string FormulaGenerator::Term(int depth) {
  std::string t = Factor(depth);
  const int n = nested_ ? Pick(2) : Pick(4);
  for (int i = 0; i < n && budget_ > 0; ++i) {
    const bool product = Chance(65);
    t += product ? "*" : "/";
    if (product && mix_.negatedFactors && Chance(5)) t += "-";
    t += Factor(depth);
  }
  return t;
}

// factor := item ["^" exponent ["^" exponent]]
std::string FormulaGenerator::Factor(int depth) {
  std::string f = Item(depth);
  if (Chance(nested_ ? 8 : 25)) {
    f += "^" + Exponent(depth);
    if (Chance(12)) f += "^" + Exponent(depth);
  }
  return f;
}

std::string FormulaGenerator::Exponent(int depth) {
  const int k = Pick(100);
  if (k < 35) return Number();
  if (k < 50) return "-" + Number();
  if (k < 75) return Name();
  // At depth 0 this group calls Expr(-1), whose items can only be names and numbers.
  return "(" + Expr(depth - 1) + ")";
}

// item := name | number | group | function; only names and numbers once the depth or the
// budget is spent.
std::string FormulaGenerator::Item(int depth) {
  // The budget falls before the check, so the item that brings it to zero is already a leaf.
  --budget_;
  int k = Pick(100);
  if (depth <= 0 || budget_ <= 0)
    k = Pick(70);
  else if (nested_)
    k = Chance(45) ? 70 : Pick(70);
  if (k < 45) return Name();
  if (k < 70) return Number();
  if (k < 80) return "(" + Expr(depth - 1) + ")";
  if (k < 84) return "((" + Expr(depth - 1) + "))";
  // Without negatedItems, draws 84 to 87 fall through to a function.
  if (k < 88 && mix_.negatedItems) return "(-" + (Chance(70) ? Number() : Name()) + ")";
  return Function(depth);
}

std::string FormulaGenerator::Function(int depth) {
  static const std::vector<std::string> plain = {"Exp", "Edc", "Ln", "Log10", "Srt"};
  static const std::vector<std::string> upper = {"EXP", "EDC", "LN", "LOG10", "SRT"};
  const std::string f = Chance(80) ? OneOf(plain) : OneOf(upper);
  // Exp and Edc, in either case, are the names that start with E, so only they get the small
  // argument.
  if (f[0] == 'E') return f + "(" + SmallArgument(depth - 1) + ")";
  return f + "(" + Expr(depth - 1) + ")";
}

// An argument that keeps an exponential finite.
std::string FormulaGenerator::SmallArgument(int depth) {
  const int k = Pick(4);
  if (k < 2) return Name();
  if (k < 3) {
    const std::string name = Name();
    return "-" + name + "/" + Number();
  }
  const std::string item = Item(depth);
  return item + (Chance(50) ? "*0.5" : "/3");
}

// Mostly F1..F3, the species every test differentiates by.
std::string FormulaGenerator::Name() {
  static const std::vector<int> edges = {1, 2, 12, 30};  // one- and two-digit indices
  // Of 24 draws, 12 give F1 to F3, one gives F4 to F12, four an A, two a P and three a D. The draw
  // kept for C1 falls back to F1 to F3 when poolName_ is unset, and so does the last draw.
  const int k = Pick(24);
  if (k < 12) return "F" + std::to_string(1 + Pick(3));
  if (k < 13) return "F" + std::to_string(4 + Pick(9));
  if (k < 17) return "A" + std::to_string(Chance(50) ? OneOf(edges) : 1 + Pick(30));
  if (k < 19) return "P" + std::to_string(1 + Pick(6));
  if (k < 22) return "D" + std::to_string(1 + Pick(12));
  if (k < 23 && poolName_) return "C1";
  return "F" + std::to_string(1 + Pick(3));
}

}  // namespace quellar::reference
