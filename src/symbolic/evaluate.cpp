// Evaluation and release of compiled formulas, and the value cells they bind.
#include "platform/fpenv.h"
#include "symbolic/compil_record.h"
#include "symbolic/text.h"

#include <cmath>
#include <cstdio>

namespace quellar {

namespace {

// The run-time natural logarithm of a constant. Passing the argument through a volatile
// keeps the compiler from folding the logarithm with its own (differently rounded)
// arithmetic: ln(1e-200) and ln(10) must be what logl gives for any other argument.
Real RuntimeLn(Real x) {
  volatile Real v = x;
  return logl(v);
}

const Real kLnTiny = RuntimeLn(kTiny);
const Real kLn10 = RuntimeLn(10.0L);

// Depth of evaluations started by OpTotal, OpFDerZeroF and OpFDerZeroA. A species
// formula that reaches itself through these operations would recurse without end.
constexpr int kMaxSpeciesDepth = 64;

struct SpeciesEntry {
  SpeciesEntry() {
    if (++SpeciesDepth > kMaxSpeciesDepth) {
      --SpeciesDepth;
      RaiseRange("species formulas nested deeper than " + std::to_string(kMaxSpeciesDepth));
    }
  }
  ~SpeciesEntry() { --SpeciesDepth; }
  SpeciesEntry(const SpeciesEntry&) = delete;
  SpeciesEntry& operator=(const SpeciesEntry&) = delete;
};

// The compiled formula of species s that a list operation evaluates; a species whose
// formula was never compiled is the range error.
const Compil* SpeciesFormula(long s, bool total) {
  const Species& sp = SpeciesList[s];
  const Compil* f = total ? sp.Tot : sp.FDer;
  if (f == nullptr) [[unlikely]]
    RaiseRange(std::string(total ? "Tt" : "Bd/Ns") + " refers to species " + std::to_string(s) +
               " without a compiled formula");
  return f;
}

[[gnu::noinline]] Real Total(const IndexList* list) {
  const Compil* f = SpeciesFormula(list->Items[1], true);
  SpeciesEntry entry;
  return EvaluateCompil(f);
}

// Evaluates -FDer of species Items[1] with the cells Items[2..Count] of `cells` set to
// zero, then puts every cell back. After a failure the cells are not put back (the
// solver reloads them for the next point).
template <long N>
[[gnu::noinline]] Real FDerZero(const IndexList* list, Table<Real, 1, N>& cells) {
  const Compil* f = SpeciesFormula(list->Items[1], false);
  Real saved[N];
  for (long i = 0; i < N; ++i) saved[i] = cells.item[i];
  for (long j = 2; j <= list->Count; ++j) cells[list->Items[j]] = 0.0L;
  Real v;
  {
    SpeciesEntry entry;
    v = -EvaluateCompil(f);
  }
  for (long i = 0; i < N; ++i) cells.item[i] = saved[i];
  return v;
}

Real Divide(Real term, Real v) { return Le(fabsl(v), kTiny) ? kHuge : term / v; }
Real GuardedLn(Real v) { return Le(v, kTiny) ? kLnTiny : logl(v); }
Real GuardedLog10(Real v) { return (Le(v, kTiny) ? kLnTiny : logl(v)) / kLn10; }
Real GuardedSqrt(Real v) { return Le(v, kTiny) ? 0.0L : sqrtl(v); }

void FreeProgram(Run* run) {
  if (run == nullptr) return;
  delete[] run->Steps;
  delete[] run->Terms;
  delete[] run->Factors;
  delete[] run->Values;
  delete run;
}

}  // namespace

Real Power(Real b, Real e) {
  if (Le(fabsl(e), 2147483647.0L)) {
    int64_t i = static_cast<int64_t>(e);
    if (static_cast<Real>(i) == e) {
      if (i == 0) return 1.0L;
      // Right to left: the bits of |e| from the lowest; the base is squared only while
      // higher bits remain, so no square beyond the last one needed is formed.
      uint64_t n = static_cast<uint64_t>(i < 0 ? -i : i);
      Real r = 1.0L;
      Real p = b;
      for (;;) {
        if (n & 1u) r = r * p;
        n >>= 1;
        if (n == 0) break;
        p = p * p;
      }
      return i < 0 ? 1.0L / r : r;
    }
  }
  if (b == 0.0L) return 0.0L;
  // A NaN exponent gives NaN without a fault (logl of a negative base would raise one).
  if (e != e) return e;
  return expl(e * logl(b));
}

// The frame is Term and Sum; of Loaded only the value that a later slot reads is kept:
// the base that OpLoad leaves for OpPower (an OpNested between them leaves the frame
// alone). Every other load goes straight into its arithmetic.
Real EvaluateSlots(const Compil* formula) {
  Real term = 0.0L, sum = 0.0L, base = 0.0L;
  const Slot* s = formula->Slots;
  const Slot* const end = s + formula->Stop;
  for (; s != end; ++s) {
    switch (s->op) {
      case OpStart:
        term = *s->cell;
        break;
      case OpNegStart:
        term = -*s->cell;
        break;
      case OpAdd:
        sum = sum + term;
        term = *s->cell;
        break;
      case OpSubtract:
        sum = sum + term;
        term = -*s->cell;
        break;
      case OpMultiply:
        term = term * *s->cell;
        break;
      case OpDivide:
        term = Divide(term, *s->cell);
        break;
      case OpLoad:
        base = *s->cell;
        break;
      case OpPower:
        FuncResult = Power(base, *s->cell);
        break;
      case OpLn:
        FuncResult = GuardedLn(*s->cell);
        break;
      case OpLog10:
        FuncResult = GuardedLog10(*s->cell);
        break;
      case OpSqrt:
        FuncResult = GuardedSqrt(*s->cell);
        break;
      case OpExp:
        FuncResult = expl(*s->cell);
        break;
      case OpPow10:
        FuncResult = Power(10.0L, *s->cell);
        break;
      case OpTotal:
        FuncResult = Total(s->list);
        break;
      case OpFDerZeroF:
        FuncResult = FDerZero(s->list, VarF);
        break;
      case OpFDerZeroA:
        FuncResult = FDerZero(s->list, VarA);
        break;
      case OpNested:
        s->formula->Result = EvaluateSlots(s->formula);
        break;
      case OpNone:
      case OpCount:
        break;
    }
  }
  return sum + term;
}

namespace {

// Sum of the terms of a program, folded in order: Sum := Sum + Term as each term after
// the first starts, then Sum + Term.
inline Real FoldTerms(const Run* run) {
  Real sum = 0.0L, term = 0.0L;
  const RunFactor* f = run->Factors;
  for (const RunTerm *t = run->Terms, *e = t + run->TermCount; t != e; ++t) {
    Real v = t->negate ? -*t->first : *t->first;
    for (const RunFactor* fe = f + t->factors; f != fe; ++f)
      v = f->divide ? Divide(v, *f->cell) : v * *f->cell;
    if (t->fold) sum = sum + term;
    term = v;
  }
  return sum + term;
}

}  // namespace

namespace {

// The producing steps of a program, in order, each into its own cell.
[[gnu::noinline]] void RunSteps(const Run* run) {
  for (const RunStep *p = run->Steps, *e = p + run->StepCount; p != e; ++p) {
    switch (p->kind) {
      case RunNested:
        *p->out = EvaluateCompil(p->formula);
        break;
      case RunNestedTerms:
        *p->out = FoldTerms(p->program);
        break;
      case RunNestedName:
        *p->out = 0.0L + *p->cell;
        break;
      case RunPower:
        *p->out = Power(*p->base, *p->cell);
        break;
      case RunLn:
        *p->out = GuardedLn(*p->cell);
        break;
      case RunLog10:
        *p->out = GuardedLog10(*p->cell);
        break;
      case RunSqrt:
        *p->out = GuardedSqrt(*p->cell);
        break;
      case RunExp:
        *p->out = expl(*p->cell);
        break;
      case RunPow10:
        *p->out = Power(10.0L, *p->cell);
        break;
      case RunTotal:
        *p->out = Total(p->list);
        break;
      case RunFDerZeroF:
        *p->out = FDerZero(p->list, VarF);
        break;
      case RunFDerZeroA:
        *p->out = FDerZero(p->list, VarA);
        break;
    }
  }
}

[[noreturn, gnu::noinline]] void RaiseNotCompiled() { RaiseRange("evaluation of a formula that did not compile"); }

}  // namespace

Real EvaluateCompil(const Compil* formula) {
  const Run* run = formula->Program;
  if (run == nullptr) [[unlikely]] {
    // An empty record is worth 0; a formula whose compilation counted a fault has no
    // program and is not evaluated (its slots may lack operands).
    if (formula->Stop == 0) return 0.0L;
    RaiseNotCompiled();
  }
  if (run->StepCount != 0) RunSteps(run);
  return FoldTerms(run);
}

void BuildProgram(Compil* formula) {
  FreeProgram(formula->Program);
  formula->Program = nullptr;
  const int32_t n = formula->Stop;
  int32_t steps = 0, terms = 0, factors = 0, values = 0;
  for (int32_t i = 0; i < n; ++i) {
    switch (formula->Slots[i].op) {
      case OpStart: case OpNegStart: case OpAdd: case OpSubtract: ++terms; break;
      case OpMultiply: case OpDivide: ++factors; break;
      case OpLoad: break;
      case OpNested: ++steps; break;
      case OpNone: case OpCount: return;  // an incomplete formula keeps its slots only
      default: ++steps; ++values; break;
    }
  }
  Run* run = new Run{0, 0, new RunStep[static_cast<size_t>(steps)], new RunTerm[static_cast<size_t>(terms)],
                     new RunFactor[static_cast<size_t>(factors)], new Real[static_cast<size_t>(values)]};
  Real* produced = nullptr;  // the value of the last producing step, not yet read
  Real* base = nullptr;
  int32_t nf = 0, nv = 0;
  bool ok = true;
  // A slot that reads FuncResult reads the value of the producing slot just before it.
  auto operand = [&](Real* cell) -> Real* {
    if (cell != &FuncResult) return cell;
    if (produced == nullptr) ok = false;
    Real* v = produced;
    produced = nullptr;
    return v;
  };
  for (int32_t i = 0; i < n && ok; ++i) {
    const Slot& s = formula->Slots[i];
    if (s.op != OpNested && kOps[s.op].operand == OperandKind::Cell && s.cell == nullptr) ok = false;
    switch (s.op) {
      case OpStart:
      case OpNegStart:
      case OpAdd:
      case OpSubtract: {
        RunTerm& t = run->Terms[run->TermCount++];
        t.first = operand(s.cell);
        t.factors = 0;
        t.fold = s.op == OpAdd || s.op == OpSubtract;
        t.negate = s.op == OpNegStart || s.op == OpSubtract;
        break;
      }
      case OpMultiply:
      case OpDivide:
        if (run->TermCount == 0) {
          ok = false;
          break;
        }
        run->Factors[nf++] = RunFactor{operand(s.cell), s.op == OpDivide};
        ++run->Terms[run->TermCount - 1].factors;
        break;
      case OpLoad:
        base = operand(s.cell);
        break;
      case OpNested: {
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
        break;
      }
      default: {
        RunStep& p = run->Steps[run->StepCount++];
        p.out = &run->Values[nv++];
        p.base = nullptr;
        switch (s.op) {
          case OpPower:
            if (base == nullptr) ok = false;
            p.kind = RunPower;
            p.base = base;
            p.cell = operand(s.cell);
            base = nullptr;
            break;
          case OpLn: p.kind = RunLn; p.cell = operand(s.cell); break;
          case OpLog10: p.kind = RunLog10; p.cell = operand(s.cell); break;
          case OpSqrt: p.kind = RunSqrt; p.cell = operand(s.cell); break;
          case OpExp: p.kind = RunExp; p.cell = operand(s.cell); break;
          case OpPow10: p.kind = RunPow10; p.cell = operand(s.cell); break;
          case OpTotal: p.kind = RunTotal; p.list = s.list; break;
          case OpFDerZeroF: p.kind = RunFDerZeroF; p.list = s.list; break;
          default: p.kind = RunFDerZeroA; p.list = s.list; break;
        }
        produced = p.out;
        // A function of a nested formula that is one plain name reads the name itself:
        // f(0 + x) and f(x) differ for no function (only a zero's sign differs, and every
        // function gives the same value for both zeros). The power keeps 0 + x as base.
        const bool function = p.kind == RunLn || p.kind == RunLog10 || p.kind == RunSqrt || p.kind == RunExp ||
                              p.kind == RunPow10;
        if (function && run->StepCount >= 2) {
          RunStep& prev = run->Steps[run->StepCount - 2];
          if (prev.kind == RunNestedName && prev.out == p.cell) {
            RunStep fused = p;
            fused.cell = prev.cell;
            prev = fused;
            --run->StepCount;
          }
        }
        break;
      }
    }
  }
  if (!ok || produced != nullptr || base != nullptr) {
    FreeProgram(run);
    return;
  }
  formula->Program = run;
}

Real EvaluateChecked(const Compil* formula, const char* what) {
  Real v = EvaluateCompil(formula);
  CheckFaults(what);
  return v;
}

CompilPtr NewCompil() { return new Compil{nullptr, 0, 0, 0, 0.0L, nullptr}; }

// Releases what the opened slots own and the slots themselves; the record stays.
void ReleaseSlots(Compil* formula) {
  FreeProgram(formula->Program);
  formula->Program = nullptr;
  for (int32_t i = 0; i < formula->Opened; ++i) {
    Slot& s = formula->Slots[i];
    switch (kOps[s.op].operand) {
      case OperandKind::Formula:
        FreeCompil(s.formula);
        break;
      case OperandKind::List:
        delete s.list;
        break;
      case OperandKind::Cell:
      case OperandKind::None:
        break;
    }
    s.op = OpNone;
    s.any = nullptr;
  }
  delete[] formula->Slots;
  formula->Slots = nullptr;
  formula->Capacity = 0;
  formula->Opened = 0;
  formula->Stop = 0;
}

void FreeCompil(CompilPtr formula) {
  if (formula == nullptr) return;
  ReleaseSlots(formula);
  delete formula;
}

// ---- dump ----------------------------------------------------------------------------

namespace {

std::string CellName(const Compil* formula, const Real* cell) {
  auto in = [cell](auto& table, const char* letter) -> std::string {
    const Real* first = &table.item[0];
    if (cell >= first && cell < first + table.size) {
      char buf[4] = {letter[0], static_cast<char>(97 + (cell - first)), 0, 0};
      return buf;
    }
    return {};
  };
  std::string n;
  if (cell == &FuncResult) return "FuncResult";
  if (!(n = in(VarA, "A")).empty() || !(n = in(ConstantPool, "C")).empty() || !(n = in(VarD, "D")).empty() ||
      !(n = in(VarF, "F")).empty() || !(n = in(VarP, "P")).empty())
    return n;
  for (int32_t i = 0; i < formula->Stop; ++i)
    if (formula->Slots[i].op == OpNested && cell == &formula->Slots[i].formula->Result)
      return "Result@" + std::to_string(i);
  return cell == nullptr ? "nil" : "?";
}

}  // namespace

std::string DumpCompil(const Compil* formula) {
  std::string out;
  for (int32_t i = 0; i < formula->Stop; ++i) {
    const Slot& s = formula->Slots[i];
    if (i > 0) out += "; ";
    out += kOps[s.op].name;
    switch (kOps[s.op].operand) {
      case OperandKind::Cell:
        out += " " + CellName(formula, s.cell);
        break;
      case OperandKind::Formula:
        out += " {" + DumpCompil(s.formula) + "}";
        break;
      case OperandKind::List:
        out += " [";
        for (int32_t j = 1; j <= s.list->Count; ++j) {
          if (j > 1) out += ",";
          out += std::to_string(s.list->Items[j]);
        }
        out += "]";
        break;
      case OperandKind::None:
        break;
    }
  }
  return out;
}

}  // namespace quellar
