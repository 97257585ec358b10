// The primitives' parameter values: the model's ties (Equal_to) and maxima applied to them,
// and how the values move together when one of them moves.
#include "numeric/primitive_eval.h"

#include "symbolic/tangent.h"

#include <string>

namespace quellar {

using namespace prim;

namespace {

// The Equal_to formulas applied to v in parameter order, each seeing the values before it
// as already tied and those after it as they stand; with `maxima`, a value above its
// parameter's maximum is then set to it. The condition formulas read the parameter cells
// only; the other cells hold 0 for them.
void ApplyTies(ParameterValues& v, bool maxima) {
  ValueCells& c = Cells;
  c.A = v;
  c.D = {};
  c.F = {};
  c.P = {};
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) {
    const Parameter& par = ParameterList[p];
    if (par.Condition != nullptr) {
      const Real value = Value(par.Condition);
      if (FaultPending()) [[unlikely]]
        CheckFaults(("the condition of parameter " + std::to_string(p)).c_str());
      v[p] = value;
      c.A[p] = value;
    }
    if (maxima && par.Max != nullptr && !Ge(par.MaxValue, v[p])) {
      v[p] = par.MaxValue;
      c.A[p] = par.MaxValue;
    }
  }
}

bool AnyTie() {
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p)
    if (ParameterList[p].Condition != nullptr) return true;
  return false;
}

}  // namespace

void SetPrimitiveValues(const Real* values) {
  ParameterValues v{};
  const long na = BasicData.NAjustables;
  for (long p = 1; p <= na; ++p) v[p] = values[p - 1];
  ApplyTies(v, true);
  Primitives.Values = v;
}

void TieDirections(const ParameterValues& a, Matrix& T) {
  const long na = BasicData.NAjustables;
  for (long q = 1; q <= na; ++q)
    for (long p = 1; p <= na; ++p) T[q][p] = 0;
  const bool ties = AnyTie();
  ValueCells& c = Cells;
  for (long p = 1; p <= na; ++p) {
    if (ParameterList[p].Condition != nullptr) continue;  // a tied parameter's own column
    T[p][p] = 1;
    if (!ties) continue;
    // The Equal_to formulas differentiated in parameter order, A_p moving.
    CellDirection d;
    d.cells = &c;
    d.dA = {};
    d.dF = {};
    d.dA[p] = 1;
    c.A = a;
    c.D = {};
    c.F = {};
    c.P = {};
    for (long q = 1; q <= na; ++q) {
      const Compil* condition = ParameterList[q].Condition;
      if (condition == nullptr) continue;
      const Dual v = EvaluateTangent(condition, d);
      c.A[q] = v.value;
      d.dA[q] = v.slope;
      T[q][p] = v.slope;
    }
  }
  CheckFaults("the ties of the parameters");
}

}  // namespace quellar
