// Sensitivities of a solved point, the damped parameter step and the standard
// deviations of the parameters.
#pragma once

#include "core/model.h"

namespace quellar {

// The point of the two sensitivity operations is never changed: they evaluate its
// perturbed copies directly in the value cells (only the free values that differ are
// written there), which gives bit for bit the values that whole copies of the record
// evaluated with EvaluateDerivatives and EvaluateOutput would give.

// Derivatives by the active free variables of a point: Count active species;
// species[k][c] of the Der values, outputs[o][c] of the outputs (central differences
// over 0.02 times the free variable).
void SpeciesSensitivities(const DataPoint& point, uint8_t& Count, Matrix& species, Matrix& outputs);
// Derivatives by parameter p with the free variables held: derivative[k] (sign reversed)
// of the Der values of the active species, output[o] of the outputs. Value of parameter p
// is perturbed and restored; ApplyParameterConstraints runs three times and adds 1 to
// Status each time it leaves no adjustable parameter. A perturbation step of 0 gives
// derivatives 0.
void ParameterSensitivities(uint8_t p, const DataPoint& point, Vector& derivative, Vector& output);

// The parameter values that ParameterSensitivities(p, ...) has the formulas read at its lower
// and upper perturbation of parameter p (after the constraints), and its step. Found by
// running the same perturbations and constraints on the parameter table alone: they change
// it as ParameterSensitivities does (the caller checks that they left it as it was). When
// no constraint formula reads a cell other than the parameters' (ReadsOnlyParameters), these
// are the same at every point.
struct ParameterPerturbation {
  Table<Real, 1, kMaxParameters> down, up;
  Real step;
  // The parameters whose value at the lower (upper) perturbation differs from their value in
  // the table: bit p - 1 for parameter p.
  uint32_t downMoved, upMoved;
};
void PlanPerturbation(uint8_t p, ParameterPerturbation& q);
// What the perturbed sensitivities of one point share: the values, with the parameters as
// the table holds them, of the formulas (the Der formula of each active species, by
// position, and the outputs) that some perturbation leaves as they are, because it moves no
// parameter that the formula reads. At such a perturbation the formula gives exactly that
// value and raises the same fault flags, so it is evaluated once per point instead.
struct UnmovedValues {
  uint32_t derReads[kMaxSpecies + 1];  // ParametersRead of each species' Der formula
  uint32_t outputReads[kMaxOutputs + 1];
  bool derNeeded[kMaxSpecies + 1];     // some perturbation leaves it
  bool outputNeeded[kMaxOutputs + 1];
  Real der[kMaxSpecies + 1];           // by position among the active species
  Real output[kMaxOutputs + 1];
};
// The reads and needs of the formulas at the perturbations plan[number[a]], a = 1..ranks.
void PlanUnmovedValues(const ParameterPerturbation* plan, const uint8_t* number, long ranks, UnmovedValues& u);
// The values of `u` at the point (in the cells of the running context).
void ComputeUnmovedValues(const DataPoint& point, UnmovedValues& u);
// ParameterSensitivities at the planned perturbation q, which changes nothing of the module
// but the value cells of the running context; with `u`, the formulas that q leaves take its
// values.
void PerturbedSensitivities(const ParameterPerturbation& q, const DataPoint& point, Vector& derivative,
                            Vector& output, const UnmovedValues* u = nullptr);

// The normal equations of the points whose sensitivities were computed on the threads are
// added on the threads too, row by row, when they take at least this many additions (points
// times outputs times the square of the adjustable parameters: about a tenth of a
// millisecond by default; fewer are not worth handing over). The tests set it lower.
extern long SpreadAdditions;

// D[o][p]: derivative of output o by adjustable parameter p at the point, the free
// variables following the parameter.
void OutputSensitivities(const DataPoint& point, Matrix& D);
// Normal equations of the adjustable parameters, indexed by rank, over the "Y" points,
// with the diagonal multiplied by 1 + Damping.
void NormalEquations(Matrix& N, Vector& g);
// step[p] for every adjustable parameter p (N and g are scratch storage of the caller).
void ParameterStep(Matrix& N, Vector& g, Vector& step);

// The new value of a parameter of value V after a step delta, the step limited to half
// of V; adds the squared relative change to `sum` (nothing when V is 0).
Real LimitedStep(Real V, Real delta, Real& sum);

// Variance factor of the standard deviations; sets MeanSquare of every qualifying pair.
Real VarianceScale();
// SD of every adjustable parameter from the undamped normal matrix (Damping is 0 for the
// time of the call and has its value again afterwards, whatever happens).
void ParameterDeviations(Real residualVariance);

}  // namespace quellar
