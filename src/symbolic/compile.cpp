// The formula compiler: internal-form text into the slots of a compiled formula.
//
// The text is read once from left to right. Rule F reads the first item, rule O the
// operand of the pending slot, rule R an operator (or a function that takes the place
// of the pending operand). Every parenthesised group and function argument becomes a
// nested formula of its own, owned by the slot that evaluates it.
//
// Ownership while compiling: a nested formula is attached to its OpNested slot before
// its text is compiled, and an index list is obtained only once all its items are
// known, so a range error thrown half-way leaves every block reachable from the
// top-level record, which the caller releases with FreeCompil.
#include "symbolic/compil_record.h"

#include "core/status.h"
#include "symbolic/language.h"
#include "symbolic/text.h"

#include <cmath>
#include <cstring>

namespace quellar {

namespace {

// Opens slot i of the formula: a slot is cleared (no operation, no operand) the first
// time it is reached. Slot 1001 and beyond is the range error.
Slot& Open(Compil* f, long i) {
  if (i >= kMaxSlots) [[unlikely]]
    RaiseRange("formula needs more than " + std::to_string(kMaxSlots) + " slots");
  if (i >= f->Capacity) {
    int32_t cap = f->Capacity == 0 ? 8 : f->Capacity * 2;
    if (cap > kMaxSlots) cap = kMaxSlots;
    if (cap <= i) cap = static_cast<int32_t>(i + 1);
    Slot* grown = new Slot[static_cast<size_t>(cap)];
    if (f->Opened > 0) std::memcpy(grown, f->Slots, sizeof(Slot) * static_cast<size_t>(f->Opened));
    delete[] f->Slots;
    f->Slots = grown;
    f->Capacity = cap;
  }
  while (f->Opened <= i) {
    Slot& s = f->Slots[f->Opened++];
    s.op = OpNone;
    s.any = nullptr;
  }
  return f->Slots[i];
}

// A pooled constant taken to the nearest integer, halves to even; it must fit 32 bits.
int32_t ListItem(const Text& text, long p) {
  Real v = PooledValue(Mid(text, p, p + 1));
  Real r = nearbyintl(v);
  if (!(Ge(r, -2147483648.0L) && Le(r, 2147483647.0L))) [[unlikely]]
    RaiseRange("list item " + ToUtf8(Mid(text, p, p + 1)) + " does not fit a 32-bit integer");
  return static_cast<int32_t>(static_cast<int64_t>(r));
}

// Deepest nesting of groups and function arguments: each level is one recursive
// compilation (and one recursive evaluation), so an absurdly deep text would exhaust the
// stack instead of failing cleanly.
constexpr int kMaxNesting = 1000;

struct Compilation {
  const Text& text;
  Compil* f;
  int16_t& errors;
  int depth;
  long position = 1;
  long k = 0;
  bool pending = false;  // slot k waits for its operand

  Slot& S(long i) { return Open(f, i); }

  void Fault() { AddSaturating16(errors, 1); }

  // A new nested formula attached to slot i as OpNested, then compiled from `inner`.
  Compil* Nested(long i, const Text& inner);

  void Run();
  void RuleF();
  void RuleO();
  void RuleR();
  void PowerStep();
  void FunctionStep(Op op);
  void ListStep(Op op);
};

void CompileInto(const Text& text, Compil* f, int16_t& errors, int depth);

Compil* Compilation::Nested(long i, const Text& inner) {
  Compil* n = NewCompil();
  Slot& s = S(i);
  s.op = OpNested;
  s.formula = n;
  CompileInto(inner, n, errors, depth + 1);
  return n;
}

void Compilation::RuleF() {
  k = 0;
  char16_t c = At(text, 1);  // an empty text is the range error
  if (c == u'(') {
    long m = MatchParen(text, 1);
    S(0);
    S(1);
    Compil* n = Nested(0, Mid(text, 2, m - 1));
    f->Slots[1].op = OpStart;
    f->Slots[1].cell = &n->Result;
    k = 1;
    position = m + 1;
    pending = false;
    return;
  }
  Slot& s = S(0);
  s.op = c == u'-' ? OpNegStart : OpStart;
  pending = true;
  if (c == u'+' || c == u'-') position = 2;
}

void Compilation::RuleO() {
  char16_t c = At(text, position);
  switch (c) {
    case u'A':
    case u'C':
    case u'D':
    case u'F':
    case u'P': {
      long n = static_cast<long>(At(text, position + 1)) - 96;  // a text ending here: range error
      Real* cell = c == u'A'   ? VarA.cell(n)
                   : c == u'C' ? ConstantPool.cell(n)
                   : c == u'D' ? VarD.cell(n)
                   : c == u'F' ? VarF.cell(n)
                               : VarP.cell(n);
      f->Slots[k].cell = cell;
      pending = false;
      position += 2;
      return;
    }
    case u'(': {
      long m = MatchParen(text, position);
      k = k + 1;
      Op waiting = f->Slots[k - 1].op;
      S(k).op = waiting;
      Compil* n = Nested(k - 1, Mid(text, position + 1, m - 1));
      f->Slots[k].cell = &n->Result;
      pending = false;
      position = m + 1;
      return;
    }
    default:
      // A function is read by rule R and takes the place of the pending slot.
      if (!InClass(c, kFunctionLetters)) Fault();
      return;
  }
}

void Compilation::PowerStep() {
  Op s = f->Slots[k - 1].op;  // the operation that waits for the power's value
  f->Slots[k - 1].op = OpLoad;
  S(k).op = OpPower;
  pending = true;
  position += 1;
  RuleO();
  if (pending) {
    // A function name directly after "^" leaves the exponent unbound; its value must
    // stand in parentheses. (A character of no operand was counted by rule O.) The step
    // still ends by placing the operation set aside, as after any exponent.
    if (errors == 0) Fault();
    pending = false;
  }
  k = k + 1;
  Slot& out = S(k);
  out.op = s;
  out.cell = &FuncResult;
}

void Compilation::FunctionStep(Op op) {
  long m = MatchParen(text, position + 2);
  Op waiting = f->Slots[k - 1].op;
  Slot& out = S(k + 1);
  out.op = waiting;
  out.cell = &FuncResult;
  f->Slots[k].op = op;
  Compil* n = Nested(k - 1, Mid(text, position + 3, m - 1));
  f->Slots[k].cell = &n->Result;
  k = k + 1;
  position = m + 1;
  pending = false;
}

void Compilation::ListStep(Op op) {
  long m = MatchParen(text, position + 2);
  IndexList list{};
  if (op == OpTotal) {
    if (m == position + 3) RaiseRange("empty function argument");
    list.Count = 1;
    list.Items[1] = ListItem(text, position + 3);
  } else {
    long count = (m - position - 2) / 3;
    if (count > kMaxListItems)
      RaiseRange("list of " + std::to_string(count) + " items, at most " + std::to_string(kMaxListItems));
    if (count == 0) {
      Fault();  // an empty list names no species
      return;
    }
    list.Count = static_cast<int32_t>(count);
    for (long i = 1; i <= count; ++i) list.Items[i] = ListItem(text, position + 3 * i);
  }
  Slot& out = f->Slots[k];
  out.op = f->Slots[k - 1].op;
  out.cell = &FuncResult;
  Slot& s = f->Slots[k - 1];
  s.op = op;
  s.list = new IndexList(list);
  position = m + 1;
  pending = false;
}

void Compilation::RuleR() {
  k = k + 1;
  S(k);
  char16_t c = At(text, position);
  switch (c) {
    case u'+':
    case u'-':
    case u'*':
    case u'/':
      f->Slots[k].op = c == u'+' ? OpAdd : c == u'-' ? OpSubtract : c == u'*' ? OpMultiply : OpDivide;
      pending = true;
      position += 1;
      return;
    case u'^':
      PowerStep();
      return;
    default:
      if (!InClass(c, kFunctionLetters)) {
        Fault();
        return;
      }
      break;
  }
  // A function takes the place of the pending operand; one where an operator is
  // expected (a name directly followed by a function) is refused.
  if (!pending) {
    Fault();
    return;
  }
  char16_t c1 = At(text, position + 1);
  char16_t c2 = At(text, position + 2);
  if (c2 != u'(') {
    Fault();
    return;
  }
  const Function* function = FunctionOfCode(c, c1);
  if (function == nullptr) {
    Fault();
    return;
  }
  if (function->list)
    ListStep(function->op);
  else
    FunctionStep(function->op);
}

void Compilation::Run() {
  RuleF();
  if (pending) RuleO();
  while (position < Len(text) && errors == 0) {
    RuleR();
    if (pending && errors == 0) RuleO();
  }
  // A function letter as the last character leaves its slot without an operand.
  if (pending && errors == 0) Fault();
  f->Stop = static_cast<int32_t>(k + 1);
}

void CompileInto(const Text& text, Compil* f, int16_t& errors, int depth) {
  if (depth > kMaxNesting) [[unlikely]]
    RaiseRange("groups nested deeper than " + std::to_string(kMaxNesting));
  if (f->Opened > 0) ReleaseSlots(f);
  f->Stop = 0;
  Compilation c{text, f, errors, depth};
  c.Run();
  if (errors == 0) BuildProgram(f);
}

}  // namespace

void CompileFormula(const Text& text, CompilPtr formula, int16_t& errors) {
  ++FormulaGeneration;
  errors = 0;
  CompileInto(text, formula, errors, 0);
}

}  // namespace quellar
