#include "symbolic/op_values.h"

#include "core/state.h"
#include "platform/fpenv.h"

#include <string>

namespace quellar {
namespace {

// The run-time natural logarithm of a constant, computed when the library is loaded. Passing
// the argument through a volatile keeps the compiler from folding the logarithm with its own
// (differently rounded) arithmetic: ln(1e-200) and ln(10) must be what logl gives for any
// other argument. The host's rounding and precision at that moment are not the module's, so
// the logarithm is taken under the module's own floating-point environment, which the scope
// puts back as the host had it.
Real RuntimeLn(Real x) {
  FpScope module;
  volatile Real v = x;
  return logl(v);
}

constexpr int kMaxSpeciesDepth = 64;

// One level of the evaluations started by the list operations (SpeciesDepth of the running
// evaluation context).
struct SpeciesEntry {
  int& depth;
  explicit SpeciesEntry(EvalContext& c) : depth(c.SpeciesDepth) {
    if (++depth > kMaxSpeciesDepth) {
      --depth;
      RaiseRange("species formulas nested deeper than " + std::to_string(kMaxSpeciesDepth));
    }
  }
  ~SpeciesEntry() { --depth; }
  SpeciesEntry(const SpeciesEntry&) = delete;
  SpeciesEntry& operator=(const SpeciesEntry&) = delete;
};

// The compiled formula of species s that a list operation evaluates (the running context's
// copy); a species whose formula was never compiled is the range error.
const Compil* SpeciesFormula(const EvalContext& c, long s, bool total) {
  const Compil* f = SpeciesFormulaOf(c, s, total ? kTotField : kFDerField);
  if (f == nullptr) [[unlikely]]
    RaiseRange(std::string(total ? "Tt" : "Bd/Ns") + " refers to species " + std::to_string(s) +
               " without a compiled formula");
  return f;
}

template <long N>
Real FDerZero(EvalContext& c, const IndexList* list, Table<Real, 1, N>& cells) {
  const Compil* f = SpeciesFormula(c, list->Items[1], false);
  Real saved[N];
  for (long i = 0; i < N; ++i) saved[i] = cells.item[i];
  for (long j = 2; j <= list->Count; ++j) cells[list->Items[j]] = 0.0L;
  Real v;
  {
    SpeciesEntry entry(c);
    v = -EvaluateCompil(f);
  }
  for (long i = 0; i < N; ++i) cells.item[i] = saved[i];
  return v;
}

}  // namespace

const Real kLnTiny = RuntimeLn(kTiny);
const Real kLn10 = RuntimeLn(10.0L);

Real Total(const IndexList* list) {
  EvalContext& c = Eval();
  const Compil* f = SpeciesFormula(c, list->Items[1], true);
  SpeciesEntry entry(c);
  return EvaluateCompil(f);
}

Real FDerZeroF(const IndexList* list) {
  EvalContext& c = Eval();
  return FDerZero(c, list, c.cells->F);
}
Real FDerZeroA(const IndexList* list) {
  EvalContext& c = Eval();
  return FDerZero(c, list, c.cells->A);
}

}  // namespace quellar
