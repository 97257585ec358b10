// Limits of the module's tables. Those a host sees come from the public header; the others
// are the module's own.
#pragma once

#include "quellar.h"

namespace quellar {

constexpr int kMaxSpecies = QUELLAR_MAX_SPECIES;
constexpr int kMaxParameters = QUELLAR_MAX_PARAMETERS;
constexpr int kMaxConditions = QUELLAR_MAX_CONDITIONS;
constexpr int kMaxOutputs = QUELLAR_MAX_OUTPUTS;
constexpr int kMaxPoints = QUELLAR_MAX_POINTS;
constexpr int kMaxReplicates = QUELLAR_MAX_REPLICATES;

// Order of the linear systems (Vector and Matrix): one equation per parameter.
constexpr int kMaxOrder = kMaxParameters;
// Entries of the constant pool: 29 pooled values and the entry that holds 0 after them.
constexpr int kPoolSize = 30;

}  // namespace quellar
