// Numerical sensitivities of a solved point: central differences of the species'
// derivative values (compiled Der) and of the outputs by each active free variable, and
// by one parameter with the free variables held.
//
// A perturbed copy of a point differs from the point only in one free value (or in the
// parameter table), and evaluating a copy reads nothing of it but its free values, data
// and conditions. So instead of copying whole records, the point is loaded into the value
// cells and the one free value that differs is written into its cell; the formulas then
// see exactly what they would see for the copy.
#include "numeric/fit.h"

#include "core/state.h"
#include "core/status.h"
#include "numeric/solver.h"
#include "platform/fpenv.h"
#include "symbolic/compil.h"

namespace quellar {

namespace {

constexpr Real kUp = 1.01L;
constexpr Real kDown = 0.99L;
constexpr Real kHundredth = 0.01L;

// What EvaluateDerivatives leaves in the WorkVector of a copy of `point` whose free values
// are in VarF: the Der value of each species active in VarF, by position; positions
// beyond the copy's active count keep the point's own WorkVector entries (up to `upto`).
// With `u`, a formula that reads none of the parameters in `moved` takes its unmoved value.
void DerivativesOfCells(const DataPoint& point, long upto, Real* values, const UnmovedValues* u = nullptr,
                        uint32_t moved = 0) {
  const EvalContext& c = Eval();
  const auto& free = c.cells->F;
  const long ns = BasicData.NEspeces;
  long count = 0;
  for (long s = 1; s <= ns; ++s) {
    if (Le(free[s], kTiny)) continue;
    ++count;
    if (u != nullptr && (u->derReads[s] & moved) == 0)
      values[count] = u->der[count];
    else
      values[count] = FormulaValue(SpeciesFormulaOf(c, s, kDerField));
  }
  for (long k = count + 1; k <= upto; ++k) values[k] = point.WorkVector[k];
  CheckPendingFaults("a derivative formula");
}

void OutputsOfCells(Real* values, const UnmovedValues* u = nullptr, uint32_t moved = 0) {
  const EvalContext& c = Eval();
  const long no = BasicData.NSorties;
  for (long o = 1; o <= no; ++o) {
    if (u != nullptr && (u->outputReads[o] & moved) == 0)
      values[o] = u->output[o];
    else
      values[o] = FormulaValue(OutputFormulaOf(c, o));
  }
  CheckPendingFaults("an output formula");
}

long ActiveCountOf(const DataPoint& point) {
  const long ns = BasicData.NEspeces;
  long count = 0;
  for (long s = 1; s <= ns; ++s)
    if (!Le(point.Free[s], kTiny)) ++count;
  return count;
}

}  // namespace

void SpeciesSensitivities(const DataPoint& P, uint8_t& Count, Matrix& species, Matrix& outputs) {
  const long ns = BasicData.NEspeces;
  const long no = BasicData.NSorties;
  const long active = ActiveCountOf(P);
  Real up[kMaxSpecies + 1], down[kMaxSpecies + 1];
  Real yUp[kMaxOutputs + 1], yDown[kMaxOutputs + 1];
  // The copies differ from the point only in one free value: the cells are loaded once and
  // that value is set for each copy, then put back.
  LoadPoint(P);
  auto& free = Eval().cells->F;
  long c = 0;
  for (long i = 1; i <= ns; ++i) {
    const Real fi = P.Free[i];
    if (Le(fi, kTiny)) continue;
    ++c;
    free[i] = fi * kUp;
    DerivativesOfCells(P, active, up);
    OutputsOfCells(yUp);
    free[i] = fi * kDown;
    DerivativesOfCells(P, active, down);
    OutputsOfCells(yDown);
    free[i] = fi;
    const Real span = kHundredth * fi;
    for (long k = 1; k <= active; ++k) species[k][c] = (up[k] - down[k]) * kHalf / span;
    for (long o = 1; o <= no; ++o) outputs[o][c] = (yUp[o] - yDown[o]) * kHalf / span;
  }
  Count = static_cast<uint8_t>(c);
  CheckPendingFaults("the sensitivities of a point");
}

void PlanUnmovedValues(const ParameterPerturbation* plan, const uint8_t* number, long ranks, UnmovedValues& u) {
  const long ns = BasicData.NEspeces;
  const long no = BasicData.NSorties;
  // A formula is left by a perturbation when it reads none of the parameters it moves.
  auto leftBySome = [&](uint32_t reads) {
    for (long a = 1; a <= ranks; ++a) {
      const ParameterPerturbation& q = plan[number[a]];
      if ((reads & q.downMoved) == 0 || (reads & q.upMoved) == 0) return true;
    }
    return false;
  };
  for (long s = 1; s <= ns; ++s) {
    u.derReads[s] = ParametersRead(SpeciesList[s].Der, Cells);
    u.derNeeded[s] = leftBySome(u.derReads[s]);
  }
  for (long o = 1; o <= no; ++o) {
    u.outputReads[o] = ParametersRead(BasicData.Res[o], Cells);
    u.outputNeeded[o] = leftBySome(u.outputReads[o]);
  }
}

void ComputeUnmovedValues(const DataPoint& P, UnmovedValues& u) {
  const EvalContext& c = Eval();
  LoadPoint(P);
  const auto& free = c.cells->F;
  const long ns = BasicData.NEspeces;
  const long no = BasicData.NSorties;
  long count = 0;
  for (long s = 1; s <= ns; ++s) {
    if (Le(free[s], kTiny)) continue;
    ++count;
    if (u.derNeeded[s]) u.der[count] = FormulaValue(SpeciesFormulaOf(c, s, kDerField));
  }
  for (long o = 1; o <= no; ++o)
    if (u.outputNeeded[o]) u.output[o] = FormulaValue(OutputFormulaOf(c, o));
  CheckPendingFaults("the sensitivities of a point");
}

void PerturbedSensitivities(const ParameterPerturbation& q, const DataPoint& P, Vector& derivative,
                            Vector& output, const UnmovedValues* u) {
  const long no = BasicData.NSorties;
  const long na = BasicData.NAjustables;
  const long active = ActiveCountOf(P);
  Real up[kMaxSpecies + 1], down[kMaxSpecies + 1];
  Real yUp[kMaxOutputs + 1], yDown[kMaxOutputs + 1];
  auto& A = Eval().cells->A;
  LoadPoint(P);
  for (long r = 1; r <= na; ++r) A[r] = q.down[r];
  DerivativesOfCells(P, active, down, u, q.downMoved);
  OutputsOfCells(yDown, u, q.downMoved);
  // The evaluations changed no cell (a list operation puts back what it zeroes): loading the
  // point again would change only the parameters, which the upper values replace.
  for (long r = 1; r <= na; ++r) A[r] = q.up[r];
  DerivativesOfCells(P, active, up, u, q.upMoved);
  OutputsOfCells(yUp, u, q.upMoved);
  const Real step = q.step;
  const bool none = step == 0;
  for (long k = 1; k <= active; ++k) derivative[k] = none ? Real(0) : -(up[k] - down[k]) / step;
  for (long o = 1; o <= no; ++o) output[o] = none ? Real(0) : (yUp[o] - yDown[o]) / step;
  CheckPendingFaults("the sensitivities of a point");
}

void PlanPerturbation(uint8_t p, ParameterPerturbation& q) {
  const long na = BasicData.NAjustables;
  Parameter& par = ParameterList[p];
  const Real v = par.Value;
  Real value = kDown * v;
  if (!Ge(value, kTiny)) value = kTiny;
  par.Value = value;
  const Real low = value;
  if (!ApplyParameterConstraints()) AddStatus(1);
  for (long r = 1; r <= na; ++r) q.down[r] = ParameterList[r].Value;
  value = kUp * v;
  if (par.Max != nullptr && !Ge(par.MaxValue, value)) value = par.MaxValue;
  par.Value = value;
  q.step = value - low;
  if (!ApplyParameterConstraints()) AddStatus(1);
  for (long r = 1; r <= na; ++r) q.up[r] = ParameterList[r].Value;
  par.Value = v;
  if (!ApplyParameterConstraints()) AddStatus(1);
}

void ParameterSensitivities(uint8_t p, const DataPoint& P, Vector& derivative, Vector& output) {
  const long no = BasicData.NSorties;
  const long active = ActiveCountOf(P);
  Parameter& par = ParameterList[p];
  const Real v = par.Value;
  Real up[kMaxSpecies + 1], down[kMaxSpecies + 1];
  Real yUp[kMaxOutputs + 1], yDown[kMaxOutputs + 1];

  // Lower value, never below the threshold of zero.
  Real value = kDown * v;
  if (!Ge(value, kTiny)) value = kTiny;
  par.Value = value;
  const Real low = value;
  if (!ApplyParameterConstraints()) AddStatus(1);
  LoadPoint(P);
  DerivativesOfCells(P, active, down);
  OutputsOfCells(yDown);

  // Upper value, never above the parameter's maximum.
  value = kUp * v;
  if (par.Max != nullptr && !Ge(par.MaxValue, value)) value = par.MaxValue;
  par.Value = value;
  const Real step = value - low;
  if (!ApplyParameterConstraints()) AddStatus(1);
  LoadPoint(P);
  DerivativesOfCells(P, active, up);
  OutputsOfCells(yUp);

  // A step of 0 (an upper value equal to the lower one) gives derivatives 0: the
  // parameter then moves nothing, and a singular normal matrix reports it.
  const bool none = step == 0;
  for (long k = 1; k <= active; ++k) derivative[k] = none ? Real(0) : -(up[k] - down[k]) / step;
  for (long o = 1; o <= no; ++o) output[o] = none ? Real(0) : (yUp[o] - yDown[o]) / step;
  CheckPendingFaults("the sensitivities of a point");

  par.Value = v;
  if (!ApplyParameterConstraints()) AddStatus(1);
}

}  // namespace quellar
