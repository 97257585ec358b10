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

// Formula texts, as the host sends them and as the module derives them: characters and
// nesting of groups (each level is one level of recursion in the passes, the compiler and
// the evaluator).
constexpr long kMaxFormulaLength = QUELLAR_MAX_FORMULA_LENGTH;
constexpr long kMaxFormulaDepth = QUELLAR_MAX_FORMULA_DEPTH;
// Characters that the passes may copy and scan while they prepare the formulas of one model
// (texts rebuilt, groups matched): what a tenth of a second or so allows on a desktop
// machine, more than a thousand times what the largest of the examples needs (45,000).
constexpr int64_t kMaxFormulaWork = 50'000'000;

}  // namespace quellar
