// The weight of an observation in the fit, as the data and the model's settings give it: at a
// fitted (Y) point, 1/sigma^2 from the output's sigma column, else the replicate mean m raised
// to the power -e of the weight exponent (1 for e = 0, as the module weighs; 0 for m <= 1e-200);
// at any other point 0.
#pragma once

#include <cstddef>

#include "read/data.h"
#include "read/model_file.h"

namespace qcli {

// The mean of the observations of output `o` at `p`; 0 without observations.
long double ReplicateMean(const Point& p, size_t o);

// The weight of every observation of output `o` at `p`.
long double ObservationWeight(const Point& p, size_t o, double weight_exponent);

}  // namespace qcli
