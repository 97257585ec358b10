/* Quellar_32 model primitives: the loaded model as a function of its parameters, for hosts that
 * run a fit engine of their own (the host program quellar does).
 *
 * After a Calcul_initial that completed with Status 0 (every formula compiled) and until Fin or
 * the next Calcul_initial, a host may set parameter values, solve every data point at them and
 * read the computed outputs, the free values of the species, the solved flags and the derivatives
 * of the outputs by the parameters. Each function returns 0 when it completed and a non-zero code
 * of the entry points (include/quellar.h) when it failed; Quellar_LastFailure() then says why. A
 * call without such a model is the range error ("no model: ...").
 *
 * The primitives keep their own parameter values and their own solutions of the points: they
 * never write the model tables that the four entry points compute with, so the entry points
 * compute after them exactly what they would have computed without them.
 *
 * Arrays are point-major and count from 0: the value of point k (1..NData) and column j (1..width)
 * sits at [(k - 1) * width + (j - 1)]. Counts (NData, NEspeces, NAjustables, NSorties) are those
 * of the loaded model.
 */
#ifndef QUELLAR_MODEL_H
#define QUELLAR_MODEL_H

#include "quellar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the values of A1..A<count> (count must be NAjustables). The model's ties (Equal_to) and
 * the parameters' maxima are then applied as the module applies them, in parameter order; the
 * values in force can be read back with Quellar_GetParameters. Values are not restricted in sign. */
QUELLAR_EXPORT int Quellar_SetParameters(const double* values, int32_t count);
QUELLAR_EXPORT int Quellar_GetParameters(double* values, int32_t count);

/* Solves every data point at the parameter values in force, each warm-started from its last
 * solution by the primitives (the first time from the module's own start), on `threads` threads
 * (0: the default thread count). A point that cannot be solved is flagged, not a failure of the
 * call. *solved receives the number of points solved (may be null). */
QUELLAR_EXPORT int Quellar_SolvePoints(int32_t threads, int32_t* solved);

/* What the last Quellar_SolvePoints computed: outputs [NData x NSorties], free values of the
 * species [NData x NEspeces], solved flags [NData] (non-zero: solved). */
QUELLAR_EXPORT int Quellar_GetOutputs(double* outputs);
QUELLAR_EXPORT int Quellar_GetFree(double* free_values);
QUELLAR_EXPORT int Quellar_GetSolved(int16_t* solved);

/* Derivatives of every output at every solved point by every parameter at the last solution:
 * derivatives[((k - 1) * NSorties + (o - 1)) * NAjustables + (p - 1)] = d output o / d A<p> at
 * point k, the free values of the species following the parameter and the tied parameters
 * following their Equal_to formulas (a tied parameter's own column is 0). At an unsolved point
 * the derivatives are 0. */
QUELLAR_EXPORT int Quellar_OutputDerivatives(int32_t threads, double* derivatives);

#ifdef __cplusplus
}
#endif

#endif /* QUELLAR_MODEL_H */
