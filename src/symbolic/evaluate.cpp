// Evaluation and release of compiled formulas, and the value cells they bind.
#include "platform/fpenv.h"
#include "symbolic/compil_record.h"
#include "symbolic/text.h"

#include <cmath>
#include <cstdio>

namespace quellar {

Table<Real, 1, 30> VarA{};
Table<Real, 1, 12> VarD{};
Table<Real, 1, 12> VarF{};
Table<Real, 1, 6> VarP{};
Real FuncResult = 0.0L;

namespace {

// x <= y without the invalid-operation flag that an ordered comparison with a NaN
// raises on the x87; false when either is NaN.
inline bool AtMost(Real x, Real y) { return __builtin_islessequal(x, y); }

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
int speciesDepth = 0;

struct SpeciesEntry {
  SpeciesEntry() {
    if (++speciesDepth > kMaxSpeciesDepth) {
      --speciesDepth;
      RaiseRange("species formulas nested deeper than " + std::to_string(kMaxSpeciesDepth));
    }
  }
  ~SpeciesEntry() { --speciesDepth; }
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

Real Total(const IndexList* list) {
  const Compil* f = SpeciesFormula(list->Items[1], true);
  SpeciesEntry entry;
  return EvaluateCompil(f);
}

// Evaluates -FDer of species Items[1] with the cells Items[2..Count] of `cells` set to
// zero, then puts every cell back. After a failure the cells are not put back (the
// solver reloads them for the next point).
template <long N>
Real FDerZero(const IndexList* list, Table<Real, 1, N>& cells) {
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

}  // namespace

Real Power(Real b, Real e) {
  if (AtMost(fabsl(e), 2147483647.0L)) {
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

Real EvaluateCompil(const Compil* formula) {
  Real loaded = 0.0L, term = 0.0L, sum = 0.0L;
  const Slot* s = formula->Slots;
  const Slot* const end = s + formula->Stop;
  for (; s != end; ++s) {
    switch (s->op) {
      case OpStart:
        loaded = *s->cell;
        term = loaded;
        break;
      case OpNegStart:
        loaded = *s->cell;
        term = -loaded;
        break;
      case OpAdd:
        loaded = *s->cell;
        sum = sum + term;
        term = loaded;
        break;
      case OpSubtract:
        loaded = *s->cell;
        sum = sum + term;
        term = -loaded;
        break;
      case OpMultiply:
        loaded = *s->cell;
        term = term * loaded;
        break;
      case OpDivide:
        loaded = *s->cell;
        if (AtMost(fabsl(loaded), kTiny))
          term = kHuge;
        else
          term = term / loaded;
        break;
      case OpLoad:
        loaded = *s->cell;
        break;
      case OpPower: {
        Real base = loaded;
        FuncResult = base;
        loaded = *s->cell;
        FuncResult = Power(base, loaded);
        break;
      }
      case OpLn:
        loaded = *s->cell;
        FuncResult = AtMost(loaded, kTiny) ? kLnTiny : logl(loaded);
        break;
      case OpLog10:
        loaded = *s->cell;
        FuncResult = (AtMost(loaded, kTiny) ? kLnTiny : logl(loaded)) / kLn10;
        break;
      case OpSqrt:
        loaded = *s->cell;
        FuncResult = AtMost(loaded, kTiny) ? 0.0L : sqrtl(loaded);
        break;
      case OpExp:
        loaded = *s->cell;
        FuncResult = expl(loaded);
        break;
      case OpPow10:
        loaded = *s->cell;
        FuncResult = Power(10.0L, loaded);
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
        s->formula->Result = EvaluateCompil(s->formula);
        break;
      case OpNone:
      case OpCount:
        break;
    }
  }
  return sum + term;
}

Real EvaluateChecked(const Compil* formula, const char* what) {
  Real v = EvaluateCompil(formula);
  CheckFaults(what);
  return v;
}

CompilPtr NewCompil() { return new Compil{nullptr, 0, 0, 0, 0.0L}; }

// Releases what the opened slots own and the slots themselves; the record stays.
void ReleaseSlots(Compil* formula) {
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
