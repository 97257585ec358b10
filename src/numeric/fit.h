// Sensitivities of a solved point, the damped parameter step and the standard
// deviations of the parameters.
#pragma once

#include "host/model.h"

namespace quellar {

// Derivatives by the active free variables of a point (taken by value): Count active
// species; species[k][c] of the Der values, outputs[o][c] of the outputs.
void SpeciesSensitivities(DataPoint point, uint8_t& Count, Matrix& species, Matrix& outputs);
// Derivatives by parameter p with the free variables held: derivative[k] (sign reversed)
// of the Der values, output[o] of the outputs.
void ParameterSensitivities(uint8_t p, DataPoint point, Vector& derivative, Vector& output);

void OutputSensitivities(DataPoint point, Matrix& D);
void NormalEquations(Matrix& N, Vector& g);
void ParameterStep(Matrix& N, Vector& g, Vector& step);

Real VarianceScale();
void ParameterDeviations(Real residualVariance);

}  // namespace quellar
