// What the trust region gives at its end besides the values: (J^T W J)^-1 by Ceres's covariance,
// which refuses a rank-deficient Jacobian, and the gradients of the tied parameters.
#pragma once

#include "fit/problem.h"
#include "fit/residuals.h"
#include "fit/trust_region.h"
#include "run/primitives.h"

namespace qcli {

// result.covariance from the Jacobian at x (the end), of the adjustable values; or
// result.covariance_note saying why there is none.
void ComputeCovariance(Residuals& residuals, const LeastSquaresProblem& lsq, std::vector<double>& x,
                       TrustRegionResult& result);

// result.tie_gradients: d value / d (adjustable values) of every tied parameter at
// result.values, which are set again afterwards.
void TieGradients(ModelPrimitives& primitives, const LeastSquaresProblem& lsq, TrustRegionResult& result);

}  // namespace qcli
