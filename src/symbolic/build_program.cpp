// The program builder: the evaluation program of a compiled formula made from its slots
// (symbolic/compil_record.h says what the program is and why it gives the slots' bits).
//
// The slots are read in order. A term slot starts a term, a factor slot adds a factor to
// the last term, OpLoad sets the base of the next power, and every producing slot (a
// function, a power, a list operation, a nested formula) becomes a step whose value goes to
// a cell of its own. A slot that reads FuncResult reads instead the cell of the producing
// slot just before it. A slot list that does not fit this shape leaves no program.
#include "symbolic/compil_record.h"

#include "core/state.h"
#include "symbolic/op_values.h"

namespace quellar {
namespace {

bool IsTermOp(Op op) { return op == OpStart || op == OpNegStart || op == OpAdd || op == OpSubtract; }
bool IsFactorOp(Op op) { return op == OpMultiply || op == OpDivide; }

// The sizes of the program's arrays. False for a slot list that holds an OpNone (an
// incomplete formula keeps its slots only).
struct Sizes {
  int32_t steps = 0, terms = 0, factors = 0, values = 0;
};

bool Measure(const Compil* formula, Sizes& n) {
  for (int32_t i = 0; i < formula->Stop; ++i) {
    const Op op = formula->Slots[i].op;
    if (op == OpNone || op == OpCount) return false;
    if (IsTermOp(op)) ++n.terms;
    if (IsFactorOp(op)) ++n.factors;
    if (kOps[op].produces) ++n.steps;
    if (kOps[op].produces && op != OpNested) ++n.values;  // a nested formula has its Result
  }
  return true;
}

Run* NewProgram(const Sizes& n) {
  return new Run{0,
                 0,
                 n.factors,
                 n.values,
                 new RunStep[static_cast<size_t>(n.steps)],
                 new RunTerm[static_cast<size_t>(n.terms)],
                 new RunFactor[static_cast<size_t>(n.factors)],
                 new Real[static_cast<size_t>(n.values)]};
}

struct Builder {
  Run* run;
  Real* produced = nullptr;  // the cell of the last producing step, not yet read
  Real* base = nullptr;      // the base that OpLoad left for the next power
  int32_t factors = 0, values = 0;
  bool ok = true;

  Real* Operand(Real* cell);
  void AddTerm(const Slot& s);
  void AddFactor(const Slot& s);
  void AddNested(const Slot& s);
  void AddProducer(const Slot& s);
  void FuseNameIntoFunction();
  void SpecialisePower(RunStep& p);
  void Add(const Slot& s);
  // Every value produced was read, and every base loaded was raised.
  bool Complete() const { return ok && produced == nullptr && base == nullptr; }
};

// A slot that reads FuncResult reads the value of the producing slot just before it.
Real* Builder::Operand(Real* cell) {
  if (cell != &FuncResult) return cell;
  if (produced == nullptr) ok = false;
  Real* v = produced;
  produced = nullptr;
  return v;
}

void Builder::AddTerm(const Slot& s) {
  RunTerm& t = run->Terms[run->TermCount++];
  t.first = Operand(s.cell);
  t.factors = 0;
  t.fold = s.op == OpAdd || s.op == OpSubtract;
  t.negate = s.op == OpNegStart || s.op == OpSubtract;
}

void Builder::AddFactor(const Slot& s) {
  if (run->TermCount == 0) {
    ok = false;
    return;
  }
  run->Factors[factors++] = RunFactor{Operand(s.cell), s.op == OpDivide};
  ++run->Terms[run->TermCount - 1].factors;
}

// A nested formula that is one plain name reads the name; one without steps of its own
// folds its terms in place; any other is evaluated whole.
void Builder::AddNested(const Slot& s) {
  RunStep& p = run->Steps[run->StepCount++];
  const Compil* inner = s.formula;
  p.out = &s.formula->Result;
  p.base = nullptr;
  if (inner->Program != nullptr && inner->Stop == 1 && inner->Slots[0].op == OpStart &&
      inner->Slots[0].cell != &FuncResult) {
    p.kind = RunNestedName;
    p.cell = inner->Slots[0].cell;
  } else if (inner->Program != nullptr && inner->Program->StepCount == 0) {
    p.kind = RunNestedTerms;
    p.program = inner->Program;
  } else {
    p.kind = RunNested;
    p.formula = s.formula;
  }
}

// A function, a power or a list operation, into a value cell of the program.
void Builder::AddProducer(const Slot& s) {
  RunStep& p = run->Steps[run->StepCount++];
  p.out = &run->Values[values++];
  p.base = nullptr;
  p.kind = kOps[s.op].run;
  if (s.op == OpPower) {
    if (base == nullptr) ok = false;
    p.base = base;
    base = nullptr;
  }
  if (kOps[s.op].operand == OperandKind::List)
    p.list = s.list;
  else
    p.cell = Operand(s.cell);
  if (p.kind == RunPower) SpecialisePower(p);
  produced = p.out;
  FuseNameIntoFunction();
}

// A power whose exponent is a pooled constant that takes the integral branch of the power
// rule: the step keeps that integer and, while the cell holds the same value, multiplies
// directly (the same products as the rule, without converting the exponent each time).
void Builder::SpecialisePower(RunStep& p) {
  const Real* pool = ConstantPool.item;
  if (p.cell == nullptr || p.cell < pool || p.cell >= pool + kPoolSize) return;
  int64_t i = 0;
  if (!IntegralExponent(*p.cell, i)) return;
  p.kind = RunPowerConst;
  p.exponent = *p.cell;
  p.power = i;
}

// A function of a nested formula that is one plain name reads the name itself: f(0 + x)
// and f(x) differ for no function (only a zero's sign differs, and every function gives
// the same value for both zeros). The power keeps 0 + x as base.
void Builder::FuseNameIntoFunction() {
  RunStep& p = run->Steps[run->StepCount - 1];
  if (!kRunKinds[p.kind].function || run->StepCount < 2) return;
  RunStep& prev = run->Steps[run->StepCount - 2];
  if (prev.kind == RunNestedName && prev.out == p.cell) {
    RunStep fused = p;
    fused.cell = prev.cell;
    prev = fused;
    --run->StepCount;
  }
}

void Builder::Add(const Slot& s) {
  if (s.op != OpNested && kOps[s.op].operand == OperandKind::Cell && s.cell == nullptr) ok = false;
  if (IsTermOp(s.op))
    AddTerm(s);
  else if (IsFactorOp(s.op))
    AddFactor(s);
  else if (s.op == OpLoad)
    base = Operand(s.cell);
  else if (s.op == OpNested)
    AddNested(s);
  else
    AddProducer(s);
}

}  // namespace

void BuildProgram(Compil* formula) {
  FreeProgram(formula->Program);
  formula->Program = nullptr;
  Sizes sizes;
  if (!Measure(formula, sizes)) return;
  Builder b{NewProgram(sizes)};
  for (int32_t i = 0; i < formula->Stop && b.ok; ++i) b.Add(formula->Slots[i]);
  if (!b.Complete()) {
    FreeProgram(b.run);
    return;
  }
  b.run->NoFaultBound = FaultBoundOf(b.run);
  formula->Program = b.run;
}

}  // namespace quellar
