// The model primitives (include/quellar_model.h): the loaded model as a function of its
// parameters, for hosts that run a fit engine of their own.
//
// The primitives keep their own parameter values and their own solutions of the points
// (PrimitiveRec and PrimitivePoint, core/state.h). They read the model tables and never
// write those the entry points compute with; where they use the module's own solver (the
// fallback when Newton fails), it works on a scratch record with the primitives' values put
// in place of the parameter values for the time of the solve, and everything is put back
// before the call returns.
//
// One point is solved by damped Newton in the logarithms of its free values, on the
// residuals (compiled FDer) and their exact Jacobian (compiled SDer):
//
//   R_s(F) = 0 for every active species s,   u_s = ln F_s,
//   J[s][t] = dR_s/du_t = SDer[s][t] * F_t,   J du = -R,
//
// which keeps every free value positive and bounds none from above by its total: a species
// whose total is zero or negative (the proton total past the equivalence point of an
// acid-base titration) has the positive root of its equation, or no free value at all
// when its equation has no positive root and its total is zero (a guest not yet added).
// A species with a Maximum formula is held at that bound when its root lies above it.
//
// The derivatives of the outputs by the parameters come from implicit differentiation at
// the solution: du/dA = -J^-1 dR/dA, dy/dA = (partial dy/dA) + (dy/du) du/dA, the partial
// derivatives exact, by forward differentiation of the compiled formulas (symbolic/tangent.h;
// no solve).
#pragma once

#include "core/state.h"

namespace quellar {

using ParameterValues = Table<Real, 1, kMaxParameters>;
using FreeValues = Table<Real, 1, kMaxSpecies>;
using OutputValues = Table<Real, 1, kMaxOutputs>;

// ---- one point (primitive_point.cpp) ----------------------------------------------------

// True for the points the primitives solve: ordinary points ("Y", "N") and species-datum
// points ("1".."9", "A".."L"), the latter at their data as read (no search).
bool PrimitiveSolves(uint8_t use);

// Solves point `p` at the parameter values `a` by damped Newton in the logarithms of the
// free values, from `free` and `pinned` (bit s-1: species s held at its Maximum). A free
// value at or below the threshold of zero, or not finite, is started anew by a search of
// its own equation. True when the point converged to near the precision of an 80-bit real;
// `free` and `pinned` then hold the solution, and otherwise the last iterate. A
// floating-point fault of the model's formulas makes a step fail, never the call.
bool NewtonSolvePoint(const PrimitivePoint& p, const ParameterValues& a, FreeValues& free, uint16_t& pinned);

// Outputs 1..NSorties of point `p` at `free`; false on a floating-point fault or a value
// that is not finite.
bool PrimitiveOutputs(const PrimitivePoint& p, const ParameterValues& a, const FreeValues& free, OutputValues& out);

// ---- derivatives (primitive_derivatives.cpp) --------------------------------------------

// How the parameter values move with each parameter: T[q][p] = dA_q/dA_p, the tied
// parameters following their Equal_to formulas (T[p][p] = 1 for a parameter without one; a
// tied parameter's own column is 0). Evaluates the Equal_to formulas: the host's thread.
void TieDirections(const ParameterValues& a, Matrix& T);

// The columns of T as the derivatives read them: for each parameter q, the parameters r that
// move with it (T[r][q] != 0, in increasing r) and T[r][q]. A column without any (a tied
// parameter's own) has count 0. The same for every point of a pass, so made once for it.
struct TieColumn {
  long count;
  long row[kMaxParameters];
  Real weight[kMaxParameters];
};
struct TieMoves {
  TieColumn column[kMaxParameters + 1];  // 1..NAjustables
};
void TieMovesOf(const Matrix& T, TieMoves& moves);

// Derivatives of every output of solved point `p` (free values p.Free, held species
// p.Pinned) at values `a` by every parameter, along the tie directions `moves`:
// d[(o - 1) * NAjustables + (q - 1)]. Raises the floating-point fault when an evaluation
// faults.
void PointDerivatives(const PrimitivePoint& p, const ParameterValues& a, const TieMoves& moves, Real* d);

// ---- all points (primitive_passes.cpp) --------------------------------------------------

// Calcul_initial: the points' kinds, data and conditions as read, right after the point file
// is read; and, once the model is ready, the primitives' start: the values in force are the
// model's (its ties and maxima applied), and no point has a solution yet.
void KeepPointsAsRead();
void StartPrimitives();
// Calcul_initial, after its solve of every point: the free values it found at an ordinary point
// ("Y", "N") become that point's first start, so that the primitives' first solve starts as near
// the root as every later one (a start that fails still falls back to the module's start).
void SeedPrimitiveStarts();

// Values in force := values[1..NAjustables], then the Equal_to formulas and the maxima of
// the parameters applied in parameter order, as the module applies them (without making a
// parameter non-adjustable: the primitives have no such flag).
void SetPrimitiveValues(const Real* values);

// Solves every point at the values in force; the number of points solved.
long SolvePrimitivePoints(int threads);
// The same for a trial of no use unless every point k with needed[k - 1] != 0 is solved: -1,
// as soon as one of them is left unsolved, with every point then unsolved, its free values
// those of its last solution, and its start as before; otherwise what SolvePrimitivePoints
// gives, to the bit.
long TrySolvePrimitivePoints(int threads, const int16_t* needed);

// Derivatives of every output at every point by every parameter at the last solve, into
// d[((k - 1) * NSorties + (o - 1)) * NAjustables + (q - 1)]; 0 at an unsolved point.
void PrimitiveDerivatives(int threads, double* d);

}  // namespace quellar
