/* Quellar_32 model primitives: the loaded model as a function of its parameters, for hosts that
 * run a fit engine of their own (the host program quellar does).
 *
 * After a Calcul_initial that completed with every formula compiled (a Status that counts formula
 * errors refuses them; a singular point solve of the entry points does not) and until Fin or the
 * next Calcul_initial, a host may set parameter values, solve every data point at them and read
 * the computed outputs, the free values of the species, the solved flags and the derivatives of
 * the outputs by the parameters. Each function returns 0 when it completed and a non-zero code of
 * the entry points (include/quellar.h) when it failed; Quellar_LastFailure() then says why and
 * Quellar_LastFailureInfo() gives the entry (QUELLAR_ENTRY_SET_PARAMETERS .. below) and the point.
 * A call without such a model is the range error ("no model: ..."); so are a wrong count, a nil
 * array that would receive values, a negative thread count and a value that is not a finite
 * number. Like the entry points, each installs the module's floating-point environment and gives
 * the host's back.
 *
 * The primitives keep their own parameter values and their own solutions of the points: they
 * never write the model tables that the four entry points compute with, so the entry points
 * compute after them exactly what they would have computed without them. They take the points'
 * data as read from the point file (the entry points round data at or below 1e-200, negative ones
 * included, to 0, and search the datum of a species-datum point; the primitives do neither).
 *
 * Arrays are point-major and count from 0: the value of point k (1..NData) and column j (1..width)
 * sits at [(k - 1) * width + (j - 1)]. Counts (NData, NEspeces, NAjustables, NSorties) are those
 * of the loaded model; NAjustables counts every parameter A1.., adjustable or not.
 *
 * Windows: Quellar_32.dll does not export the primitives. Its exports are the entry points and
 * Quellar_LastFailure (src/api/Quellar_32.def), as the Windows hosts call them; the primitives,
 * like Quellar_SetThreads and Quellar_LastFailureInfo that they rely on, are for the hosts built
 * with the shared library on Linux (quellar).
 */
#ifndef QUELLAR_MODEL_H
#define QUELLAR_MODEL_H

#include "quellar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The entry of a failed primitive call in QuellarFailure.entry (beside QUELLAR_ENTRY_*). */
enum {
  QUELLAR_ENTRY_SET_PARAMETERS = 5,
  QUELLAR_ENTRY_GET_PARAMETERS = 6,
  QUELLAR_ENTRY_SOLVE_POINTS = 7,
  QUELLAR_ENTRY_GET_OUTPUTS = 8,
  QUELLAR_ENTRY_GET_FREE = 9,
  QUELLAR_ENTRY_GET_SOLVED = 10,
  QUELLAR_ENTRY_OUTPUT_DERIVATIVES = 11,
  QUELLAR_ENTRY_TRY_SOLVE_POINTS = 12
};

#if !defined(_WIN32)
/* Sets the values of A1..A<count> (count must be NAjustables). The model's ties (Equal_to) and
 * the parameters' maxima are then applied as the module applies them, in parameter order (an
 * Equal_to formula sees the tied values before it and the values set after it, and reads 0 for
 * any D, F or P it names); the values in force can be read back with Quellar_GetParameters.
 * Values are not restricted in sign. Until the first call the values in force are the model's
 * after Calcul_initial. */
QUELLAR_EXPORT int Quellar_SetParameters(const double* values, int32_t count);
QUELLAR_EXPORT int Quellar_GetParameters(double* values, int32_t count);

/* Solves every data point at the parameter values in force, on `threads` threads (0: the thread
 * count of the entry points, Quellar_SetThreads); the results are the same on any number of
 * threads. *solved receives the number of points solved (may be null).
 *
 * A point ("Y", "N", or a species-datum point at its data) is solved by damped Newton in the
 * logarithms of the free values on the compiled second derivatives, from its last solution by
 * the primitives (the first time: for a "Y" or "N" point, the free values that Calcul_initial's
 * solve of it found), and from the module's start (every free value at its bound) when there is
 * none or that fails; a point whose Newton fails from both, from the module's own solve of it (the
 * relaxation sweeps and Newton stage of the entry points, on a copy). Every free value is
 * positive and bounded above only by a species' Maximum formula, not by its total: a species
 * whose total is negative or zero has the positive root of its equation (the proton past the
 * equivalence point of an acid-base titration), or 0 when its total is zero and its equation
 * has no positive root (a species not present). A point solves when every residual is within
 * about 1e-17 of the magnitudes it is made of (near the precision of an 80-bit real).
 *
 * A point that cannot be solved (no positive root where the total is not zero, a Newton that
 * fails where the module's solve cannot stand in, a floating-point fault of its formulas) is
 * flagged unsolved and not counted, not a failure of the call; points of no kind are unsolved. */
QUELLAR_EXPORT int Quellar_SolvePoints(int32_t threads, int32_t* solved);

/* Quellar_SolvePoints for a trial of parameter values that is of no use unless every point k with
 * needed[k - 1] != 0 [NData] is solved (a trial step of a fit: a fitted point without a solution
 * refuses it). It gives up as soon as a needed point cannot be solved, without solving the points
 * it has not reached: *solved (may be null) is then -1, and every point is left unsolved (outputs
 * 0, free values those of its last solution, derivatives 0), its last solution still the start of
 * its next solve. Otherwise it is Quellar_SolvePoints, to the bit. Either outcome is the same on
 * any number of threads. A nil `needed` is the range error. */
QUELLAR_EXPORT int Quellar_TrySolvePoints(int32_t threads, const int16_t* needed, int32_t* solved);

/* What the last Quellar_SolvePoints or Quellar_TrySolvePoints computed (zeros before the first):
 * outputs [NData x NSorties], 0 at an unsolved point; free values of the species [NData x
 * NEspeces] (at an unsolved point those its solve ended with, 0 at a point of no kind); solved
 * flags [NData] (-1: solved, 0: not). */
QUELLAR_EXPORT int Quellar_GetOutputs(double* outputs);
QUELLAR_EXPORT int Quellar_GetFree(double* free_values);
QUELLAR_EXPORT int Quellar_GetSolved(int16_t* solved);

/* Derivatives of every output at every solved point by every parameter at the last solution:
 * derivatives[((k - 1) * NSorties + (o - 1)) * NAjustables + (p - 1)] = d output o / d A<p> at
 * point k, the free values of the species following the parameter and the tied parameters
 * following their Equal_to formulas (a tied parameter's own column is 0; the maxima are not
 * applied to the moving values). Implicit differentiation of the point's equations with every
 * partial derivative exact up to rounding: accurate to 12 or more significant digits where the
 * point is well posed. At an unsolved point, and before the first solve, the derivatives are 0.
 * On `threads` threads as Quellar_SolvePoints; a floating-point fault fails the call, naming
 * the point. */
QUELLAR_EXPORT int Quellar_OutputDerivatives(int32_t threads, double* derivatives);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUELLAR_MODEL_H */
