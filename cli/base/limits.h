// The module's limits, as the program checks them before it calls the module: the table
// sizes of the public header, typed for the program's counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "quellar.h"

namespace qcli {

inline constexpr std::size_t kMaxSpecies = QUELLAR_MAX_SPECIES;
inline constexpr std::size_t kMaxParameters = QUELLAR_MAX_PARAMETERS;
inline constexpr std::size_t kMaxConditions = QUELLAR_MAX_CONDITIONS;
inline constexpr std::size_t kMaxOutputs = QUELLAR_MAX_OUTPUTS;
inline constexpr std::size_t kMaxPoints = QUELLAR_MAX_POINTS;
inline constexpr std::size_t kMaxReplicates = QUELLAR_MAX_REPLICATES;
// The module counts the observations of a model in a 16-bit signed counter.
inline constexpr long kMaxObservations = std::numeric_limits<int16_t>::max();

}  // namespace qcli
