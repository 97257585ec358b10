// The primitives' parameter values: the model's ties (Equal_to) and maxima applied to them,
// and how the values move together when one of them moves.
#include "numeric/primitive_eval.h"

#include "numeric/primitive_stencil.h"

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
  for (long p = 1; p <= na; ++p) {
    if (ParameterList[p].Condition != nullptr) continue;  // a tied parameter's own column
    T[p][p] = 1;
    if (!ties) continue;
    // The tied values at the points of the stencil around A_p, differenced.
    const Real h = StencilStep(a[p]);
    ParameterValues v[kStencilPoints];
    for (int i = 0; i < kStencilPoints; ++i) {
      v[i] = a;
      v[i][p] = a[p] + kStencilOffsets[i] * h;
      ApplyTies(v[i], false);
    }
    for (long q = 1; q <= na; ++q) {
      if (ParameterList[q].Condition == nullptr) continue;
      Real f[kStencilPoints];
      for (int i = 0; i < kStencilPoints; ++i) f[i] = v[i][q];
      T[q][p] = StencilDerivative(f, h);
    }
  }
  CheckFaults("the ties of the parameters");
}

}  // namespace quellar
