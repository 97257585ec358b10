// Replicate means, weights and fit sums over the point table.
#pragma once

#include "core/state.h"

namespace quellar {

Bool16 ReplicateMeans();     // means, grand means, NbPT, NbPI; true when NbPI > 0
Bool16 ComputeWeights();     // weights of every point's observations; always true
Real ResidualMeanSquare();   // weighted mean square about the computed values
Real PureErrorMeanSquare();  // weighted mean square about the replicate means
Real DeterminationIndex();   // 1 - A/B over the "Y" points

}  // namespace quellar
