// The per-point solver, the parameter constraints and the passes over all points.
#pragma once

#include "host/model.h"

namespace quellar {

// ---- evaluation operations on one point ------------------------------------------
void LoadPoint(const DataPoint& point);
void EvaluateResiduals(DataPoint& point);
void EvaluateDerivatives(DataPoint& point);
void BuildNewtonMatrix(DataPoint& point);
void EvaluateTotals(DataPoint& point);
void EvaluateBounds(DataPoint& point);
Real EvaluateOutput(const DataPoint& point, long o);

// ---- one point --------------------------------------------------------------------
void RelaxationSweep(DataPoint& point);
Bool16 SolvePoint(DataPoint& point);

// ---- all points -------------------------------------------------------------------
Bool16 ApplyParameterConstraints();
Bool16 SolveAllPoints();
Bool16 ComputeAllPoints();
Bool16 FitPointDatum(DataPoint& point, long h);

}  // namespace quellar
