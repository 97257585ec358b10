// Forward differentiation of a compiled formula, slot by slot (symbolic/tangent.h). The values
// follow the slot evaluator (evaluate_slots.cpp) operation for operation, so they are its
// bits; beside each value run its derivatives, a vector of `count` slopes: one (a direction)
// or one per input cell (a gradient). It walks the slots of the model's own formulas (worker
// copies have programs only) and reads the cells given, so that it runs on any thread, and it
// writes nothing but the cells that Bd and Ns zero for a time.
#include "symbolic/tangent.h"

#include "symbolic/compil_record.h"
#include "symbolic/op_values.h"

#include <cmath>
#include <functional>
#include <string>

namespace quellar {
namespace {

constexpr int kMaxDepth = 64;  // nested list operations, as the evaluator allows

// How the input cells move: cell A<i> adds wA[i - 1] to slope idxA[i] (-1: it does not move),
// cell F<s> adds wF[s - 1] to slope idxF[s]. The weights are read where they are kept (a
// direction's, or ones for a gradient) rather than copied for every formula.
struct Inputs {
  ValueCells* cells;
  int count;
  int idxA[kMaxParameters + 1];
  int idxF[kMaxSpecies + 1];
  const Real* wA;
  const Real* wF;
};

// The weights of a gradient: every cell moves by one.
template <long N>
constexpr Table<Real, 1, N> Ones() {
  Table<Real, 1, N> t{};
  for (long i = 0; i < N; ++i) t.item[i] = 1;
  return t;
}
constexpr Table<Real, 1, kMaxParameters> kOnesA = Ones<kMaxParameters>();
constexpr Table<Real, 1, kMaxSpecies> kOnesF = Ones<kMaxSpecies>();

// A value and its slopes 0..count-1, of which only those in `nz` can be other than 0 (the
// others are not read: a formula's terms mostly involve a few of the cells).
struct Vec {
  Real value;
  uint64_t nz;
  Real s[kMaxGradient];
};

// An operand of a slot: its value, and its slopes either as a whole vector (a value that the
// slot before produced) or as one slope `w` at `idx` (a cell; idx -1: none).
struct Operand {
  Real value;
  const Vec* full;
  int idx;
  Real w;
};

// Runs f(i) for every slope i in `bits`.
template <class F>
inline void EachBit(uint64_t bits, F f) {
  while (bits != 0) {
    f(__builtin_ctzll(bits));
    bits &= bits - 1;
  }
}

inline uint64_t BitsOf(const Operand& o) {
  return o.full != nullptr ? o.full->nz : o.idx >= 0 ? uint64_t{1} << o.idx : uint64_t{0};
}

void Clear(Vec& v) {
  v.value = 0;
  v.nz = 0;
}

// v := f(o) with f'(o) = g (slopes only where o has them).
[[gnu::always_inline]] inline void Apply(Vec& v, Real f, Real g, const Operand& o) {
  v.value = f;
  v.nz = BitsOf(o);
  if (o.full != nullptr)
    EachBit(v.nz, [&](int i) { v.s[i] = g * o.full->s[i]; });
  else if (o.idx >= 0)
    v.s[o.idx] = g * o.w;
}

// v := sign * o.
[[gnu::always_inline]] inline void Assign(Vec& v, const Operand& o, Real sign) { Apply(v, sign * o.value, sign, o); }

// v.s := a * v.s + b * o.s (the slopes only; a sum, a = 1, leaves v's slopes as they are).
[[gnu::always_inline]] inline void Combine(Vec& v, Real a, Real b, const Operand& o) {
  if (a != 1) EachBit(v.nz, [&](int i) { v.s[i] = v.s[i] * a; });
  const uint64_t ob = BitsOf(o);
  auto add = [&](int i, Real x) {
    if ((v.nz >> i) & 1u)
      v.s[i] = v.s[i] + b * x;
    else
      v.s[i] = b * x;
  };
  if (o.full != nullptr)
    EachBit(ob, [&](int i) { add(i, o.full->s[i]); });
  else if (o.idx >= 0)
    add(o.idx, o.w);
  v.nz |= ob;
}

// v := v + w, value and slopes.
[[gnu::always_inline]] inline void Add(Vec& v, const Vec& w) {
  v.value = v.value + w.value;
  const Operand o{0, &w, -1, 0};
  Combine(v, 1, 1, o);
}

// to := from.
[[gnu::always_inline]] inline void Copy(Vec& to, const Vec& from) {
  to.value = from.value;
  to.nz = from.nz;
  EachBit(from.nz, [&](int i) { to.s[i] = from.s[i]; });
}

// The operand of a cell. The model's formulas are bound to the module's own cells (Cells); the
// value is read from the same cell of the running cells, which may be a worker's. A parameter
// or free-value cell moves as the inputs say; data, conditions and pooled constants do not.
template <long N>
bool In(const Table<Real, 1, N>& t, const Real* p, long& i) {
  const std::less_equal<const Real*> le;
  if (!(le(&t.item[0], p) && le(p, &t.item[N - 1]))) return false;
  i = static_cast<long>(p - &t.item[0]) + 1;
  return true;
}

[[gnu::always_inline]] inline Operand CellOperand(const Real* p, const Inputs& in) {
  const ValueCells& bound = Cells;
  const ValueCells& c = *in.cells;
  long i = 0;
  if (In(bound.A, p, i)) return {c.A.item[i - 1], nullptr, in.idxA[i], in.wA[i - 1]};
  if (In(bound.F, p, i)) return {c.F.item[i - 1], nullptr, in.idxF[i], in.wF[i - 1]};
  if (In(bound.D, p, i)) return {c.D.item[i - 1], nullptr, -1, 0};
  if (In(bound.P, p, i)) return {c.P.item[i - 1], nullptr, -1, 0};
  if (In(ConstantPool, p, i)) return {*p, nullptr, -1, 0};
  RaiseRange("a function value or group read away from the operation that made it");
}

// The operand of a slot. A function value or a nested formula's Result is read by the very
// next slot (the compiler places its consumer there): `last` holds it, and nothing is written
// into the shared records.
[[gnu::always_inline]] inline Operand SlotOperand(const Slot& s, const Inputs& in, const Real* lastCell,
                                                  const Vec& last) {
  if (s.cell == lastCell) return {last.value, &last, -1, 0};
  return CellOperand(s.cell, in);
}

void Walk(const Compil* formula, Inputs& in, int depth, Vec& out);

// The species formula of a list operation (as the evaluator finds it).
const Compil* ListFormula(const IndexList* list, bool total) {
  const Species& sp = SpeciesList[list->Items[1]];
  const Compil* f = total ? sp.Tot : sp.FDer;
  if (f == nullptr) [[unlikely]]
    RaiseRange(std::string(total ? "Tt" : "Bd/Ns") + " refers to species " + std::to_string(list->Items[1]) +
               " without a compiled formula");
  return f;
}

// Bd and Ns: the cells Items[2..Count] of `cells` zeroed, and not moving, for the time of the
// species' residual; the negated residual.
template <long N>
void ZeroedResidual(const IndexList* list, Table<Real, 1, N>& cells, int* idx, Inputs& in, int depth, Vec& out) {
  const Compil* f = ListFormula(list, false);
  const Table<Real, 1, N> saved = cells;
  int savedIdx[N + 1];
  for (long i = 0; i <= N; ++i) savedIdx[i] = idx[i];
  for (long j = 2; j <= list->Count; ++j) {
    cells[list->Items[j]] = 0;
    idx[list->Items[j]] = -1;
  }
  Walk(f, in, depth + 1, out);
  cells = saved;
  for (long i = 0; i <= N; ++i) idx[i] = savedIdx[i];
  out.value = -out.value;
  EachBit(out.nz, [&](int i) { out.s[i] = -out.s[i]; });
}

// b^e with the module's power rule, and its slopes.
void PowerOf(const Vec& b, const Operand& e, Vec& out) {
  const Real p = Power(b.value, e.value);
  Real byBase = 0;  // dp/db
  const bool integral =
      Le(std::fabs(e.value), 2147483647.0L) && static_cast<Real>(static_cast<int64_t>(e.value)) == e.value;
  if (integral)
    byBase = e.value == 0 ? Real(0) : e.value * Power(b.value, e.value - 1);
  else if (b.value != 0)
    byBase = e.value * p / b.value;
  Apply(out, p, byBase, Operand{b.value, &b, -1, 0});
  if (BitsOf(e) != 0 && b.value != 0) Combine(out, 1, p * std::log(std::fabs(b.value)), e);  // dp/de = p ln|b|
}

void Walk(const Compil* formula, Inputs& in, int depth, Vec& out) {
  if (depth > kMaxDepth) RaiseRange("species formulas nested deeper than " + std::to_string(kMaxDepth));
  if (formula->Program == nullptr && formula->Stop != 0) RaiseRange("evaluation of a formula that did not compile");
  ValueCells& cells = *in.cells;
  const Real* const funcResult = &Cells.FuncResult;  // where the model's formulas put a function value
  Vec term, sum, base, last;
  Clear(term);
  Clear(sum);
  Clear(base);
  const Real* lastCell = nullptr;
  const Slot* s = formula->Slots;
  const Slot* const end = s + formula->Stop;
  for (; s != end; ++s) {
    const Real* made = nullptr;
    Vec v;
    switch (s->op) {
      case OpStart:
      case OpNegStart:
        Assign(term, SlotOperand(*s, in, lastCell, last), s->op == OpStart ? 1 : -1);
        break;
      case OpAdd:
      case OpSubtract:
        Add(sum, term);
        Assign(term, SlotOperand(*s, in, lastCell, last), s->op == OpAdd ? 1 : -1);
        break;
      case OpMultiply: {
        const Operand o = SlotOperand(*s, in, lastCell, last);
        Combine(term, o.value, term.value, o);
        term.value = term.value * o.value;
        break;
      }
      case OpDivide: {
        const Operand o = SlotOperand(*s, in, lastCell, last);
        if (Le(std::fabs(o.value), kTiny)) {
          Clear(term);
          term.value = kHuge;
        } else {
          const Real q = term.value / o.value;
          Combine(term, 1, -q, o);
          EachBit(term.nz, [&](int i) { term.s[i] = term.s[i] / o.value; });
          term.value = q;
        }
        break;
      }
      case OpLoad:
        Assign(base, SlotOperand(*s, in, lastCell, last), 1);
        break;
      case OpPower:
        PowerOf(base, SlotOperand(*s, in, lastCell, last), v);
        made = funcResult;
        break;
      case OpLn:
      case OpLog10: {
        const Operand o = SlotOperand(*s, in, lastCell, last);
        const Real scale = s->op == OpLn ? Real(1) : kLn10;
        if (Le(o.value, kTiny))
          Apply(v, kLnTiny / scale, 0, o);
        else
          Apply(v, std::log(o.value) / scale, 1 / (o.value * scale), o);
        made = funcResult;
        break;
      }
      case OpSqrt: {
        const Operand o = SlotOperand(*s, in, lastCell, last);
        if (Le(o.value, kTiny)) {
          Apply(v, 0, 0, o);
        } else {
          const Real r = std::sqrt(o.value);
          Apply(v, r, 1 / (2 * r), o);
        }
        made = funcResult;
        break;
      }
      case OpExp: {
        const Operand o = SlotOperand(*s, in, lastCell, last);
        const Real e = expl(o.value);
        Apply(v, e, e, o);
        made = funcResult;
        break;
      }
      case OpPow10: {
        const Operand o = SlotOperand(*s, in, lastCell, last);
        const Real p = Power(10.0L, o.value);
        Apply(v, p, p * kLn10, o);
        made = funcResult;
        break;
      }
      case OpTotal:
        Walk(ListFormula(s->list, true), in, depth + 1, v);
        made = funcResult;
        break;
      case OpFDerZeroF:
        ZeroedResidual(s->list, cells.F, in.idxF, in, depth, v);
        made = funcResult;
        break;
      case OpFDerZeroA:
        ZeroedResidual(s->list, cells.A, in.idxA, in, depth, v);
        made = funcResult;
        break;
      case OpNested:
        Walk(s->formula, in, depth, v);
        made = &s->formula->Result;
        break;
      case OpNone:
      case OpCount:
        break;
    }
    lastCell = made;
    if (made != nullptr) Copy(last, v);
  }
  Copy(out, sum);
  Add(out, term);
}

}  // namespace

Dual EvaluateTangent(const Compil* formula, CellDirection& direction) {
  Inputs in;
  in.cells = direction.cells;
  in.count = 1;
  in.idxA[0] = in.idxF[0] = -1;
  in.wA = direction.dA.item;
  in.wF = direction.dF.item;
  for (long p = 1; p <= kMaxParameters; ++p) in.idxA[p] = direction.dA[p] != 0 ? 0 : -1;
  for (long s = 1; s <= kMaxSpecies; ++s) in.idxF[s] = direction.dF[s] != 0 ? 0 : -1;
  Vec out;
  Walk(formula, in, 0, out);
  return {out.value, (out.nz & 1u) != 0 ? out.s[0] : Real(0)};
}

void EvaluateGradient(const Compil* formula, ValueCells& cells, int na, int ns, Gradient& out) {
  Inputs in;
  in.cells = &cells;
  in.count = na + ns;
  in.idxA[0] = in.idxF[0] = -1;
  in.wA = kOnesA.item;
  in.wF = kOnesF.item;
  for (int p = 1; p <= kMaxParameters; ++p) in.idxA[p] = p <= na ? p - 1 : -1;
  for (int s = 1; s <= kMaxSpecies; ++s) in.idxF[s] = s <= ns ? na + s - 1 : -1;
  Vec v;
  Walk(formula, in, 0, v);
  out.value = v.value;
  out.nz = v.nz;
  EachBit(v.nz, [&](int i) { out.slope[i] = v.s[i]; });
}

}  // namespace quellar
