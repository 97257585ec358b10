// Calcul_initial after its copying steps: formulas, fit set-up, first computation, results.
#pragma once

#include "quellar.h"

namespace quellar {

// Runs steps 8 to 23 of the model initialisation on the tables that the copying steps
// filled. Leaves Control.Status for the caller to copy into the record (step 24).
// Returns true when every formula was compiled (a numeric error of the first
// computation may still have left Status non-zero).
bool InitialiseModel(Variant* model_slot, void* call_record, Variant* species_block, void* parameter_block);

}  // namespace quellar
