// Forward differentiation of a compiled formula, slot by slot (symbolic/tangent.h). The values
// follow the slot evaluator (evaluate_slots.cpp) operation for operation, so they are its
// bits; beside each value runs its derivative.
#include "symbolic/tangent.h"

#include "symbolic/compil_record.h"
#include "symbolic/op_values.h"

#include <cmath>
#include <functional>
#include <string>

namespace quellar {
namespace {

constexpr int kMaxDepth = 64;  // nested list operations, as the evaluator allows

// The derivative of a cell the formula reads: a parameter or free-value cell of the
// direction, else 0 (data, conditions, pooled constants).
Real CellSlope(const Real* p, const CellDirection& d) {
  const ValueCells& c = *d.cells;
  const std::less_equal<const Real*> le;
  if (le(&c.A.item[0], p) && le(p, &c.A.item[kMaxParameters - 1])) return d.dA.item[p - &c.A.item[0]];
  if (le(&c.F.item[0], p) && le(p, &c.F.item[kMaxSpecies - 1])) return d.dF.item[p - &c.F.item[0]];
  return 0;
}

Dual Evaluate(const Compil* formula, CellDirection& d, int depth);

// The value a function, power or nested formula produced for the very next slot (the
// compiler places the consumer there): its cell (FuncResult or the nested Result) and
// derivative.
struct Produced {
  const Real* cell = nullptr;
  Real slope = 0;
};

// Value and derivative of a slot's cell operand.
Dual Operand(const Slot& s, const CellDirection& d, const Produced& last) {
  if (s.cell == last.cell) return {*s.cell, last.slope};
  if (s.cell == &d.cells->FuncResult) [[unlikely]]
    RaiseRange("a function value read away from the operation that made it");
  return {*s.cell, CellSlope(s.cell, d)};
}

Dual PowerOf(Dual b, Dual e) {
  const Real p = Power(b.value, e.value);
  Real slope = 0;
  if (b.slope != 0) {
    const bool integral = Le(std::fabs(e.value), 2147483647.0L) &&
                          static_cast<Real>(static_cast<int64_t>(e.value)) == e.value;
    if (integral)
      slope = e.value == 0 ? Real(0) : e.value * Power(b.value, e.value - 1) * b.slope;
    else if (b.value != 0)
      slope = e.value * p / b.value * b.slope;
  }
  if (e.slope != 0 && b.value != 0) slope = slope + p * std::log(std::fabs(b.value)) * e.slope;
  return {p, slope};
}

Dual LnOf(Dual v) { return Le(v.value, kTiny) ? Dual{kLnTiny, 0} : Dual{std::log(v.value), v.slope / v.value}; }

Dual SqrtOf(Dual v) {
  if (Le(v.value, kTiny)) return {0, 0};
  const Real r = std::sqrt(v.value);
  return {r, v.slope / (2 * r)};
}

// The species formula of a list operation (as the evaluator finds it).
const Compil* ListFormula(const IndexList* list, bool total) {
  const Species& sp = SpeciesList[list->Items[1]];
  const Compil* f = total ? sp.Tot : sp.FDer;
  if (f == nullptr) [[unlikely]]
    RaiseRange(std::string(total ? "Tt" : "Bd/Ns") + " refers to species " + std::to_string(list->Items[1]) +
               " without a compiled formula");
  return f;
}

// Bd and Ns: the cells Items[2..Count] of `cells` zeroed, with derivative 0, for the time of
// the species' residual; the negated residual.
template <long N>
Dual ZeroedResidual(const IndexList* list, Table<Real, 1, N>& cells, Table<Real, 1, N>& slopes, CellDirection& d,
                    int depth) {
  const Compil* f = ListFormula(list, false);
  const Table<Real, 1, N> savedCells = cells, savedSlopes = slopes;
  for (long j = 2; j <= list->Count; ++j) {
    cells[list->Items[j]] = 0;
    slopes[list->Items[j]] = 0;
  }
  const Dual r = Evaluate(f, d, depth + 1);
  cells = savedCells;
  slopes = savedSlopes;
  return {-r.value, -r.slope};
}

Dual Evaluate(const Compil* formula, CellDirection& d, int depth) {
  if (depth > kMaxDepth) RaiseRange("species formulas nested deeper than " + std::to_string(kMaxDepth));
  if (formula->Program == nullptr && formula->Stop != 0) RaiseRange("evaluation of a formula that did not compile");
  ValueCells& cells = *d.cells;
  Dual term{0, 0}, sum{0, 0}, base{0, 0};
  Produced last;
  const Slot* s = formula->Slots;
  const Slot* const end = s + formula->Stop;
  for (; s != end; ++s) {
    Produced made;
    Dual v{0, 0};
    switch (s->op) {
      case OpStart:
        term = Operand(*s, d, last);
        break;
      case OpNegStart:
        v = Operand(*s, d, last);
        term = {-v.value, -v.slope};
        break;
      case OpAdd:
      case OpSubtract:
        sum = {sum.value + term.value, sum.slope + term.slope};
        v = Operand(*s, d, last);
        term = s->op == OpAdd ? v : Dual{-v.value, -v.slope};
        break;
      case OpMultiply:
        v = Operand(*s, d, last);
        term = {term.value * v.value, term.slope * v.value + term.value * v.slope};
        break;
      case OpDivide:
        v = Operand(*s, d, last);
        if (Le(std::fabs(v.value), kTiny)) {
          term = {kHuge, 0};
        } else {
          const Real q = term.value / v.value;
          term = {q, (term.slope - q * v.slope) / v.value};
        }
        break;
      case OpLoad:
        base = Operand(*s, d, last);
        break;
      case OpPower:
        v = PowerOf(base, Operand(*s, d, last));
        break;
      case OpLn:
        v = LnOf(Operand(*s, d, last));
        break;
      case OpLog10:
        v = LnOf(Operand(*s, d, last));
        v = {v.value / kLn10, v.slope / kLn10};
        break;
      case OpSqrt:
        v = SqrtOf(Operand(*s, d, last));
        break;
      case OpExp: {
        const Dual x = Operand(*s, d, last);
        const Real e = expl(x.value);
        v = {e, e * x.slope};
        break;
      }
      case OpPow10: {
        const Dual x = Operand(*s, d, last);
        const Real p = Power(10.0L, x.value);
        v = {p, p * kLn10 * x.slope};
        break;
      }
      case OpTotal:
        v = Evaluate(ListFormula(s->list, true), d, depth + 1);
        break;
      case OpFDerZeroF:
        v = ZeroedResidual(s->list, cells.F, d.dF, d, depth);
        break;
      case OpFDerZeroA:
        v = ZeroedResidual(s->list, cells.A, d.dA, d, depth);
        break;
      case OpNested: {
        const Dual n = Evaluate(s->formula, d, depth);
        s->formula->Result = n.value;
        made = {&s->formula->Result, n.slope};
        break;
      }
      case OpNone:
      case OpCount:
        break;
    }
    if (kOps[s->op].produces && s->op != OpNested) {
      cells.FuncResult = v.value;
      made = {&cells.FuncResult, v.slope};
    }
    last = made;
  }
  return {sum.value + term.value, sum.slope + term.slope};
}

}  // namespace

Dual EvaluateTangent(const Compil* formula, CellDirection& direction) { return Evaluate(formula, direction, 0); }

}  // namespace quellar
