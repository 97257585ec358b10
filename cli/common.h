// Shared helpers of the host program: the error every bad input ends in, and the limits of
// the calculation module that the program checks before it calls the module.
#pragma once

#include <string>

namespace qhost {

// A bad input or a failed step: one line for the user, the program exits with status 1.
struct UserError {
  std::string message;
};

[[noreturn]] inline void Fail(std::string message) { throw UserError{std::move(message)}; }

// The module's table sizes.
inline constexpr int kMaxSpecies = 12;
inline constexpr int kMaxParameters = 30;
inline constexpr int kMaxConditions = 6;
inline constexpr int kMaxOutputs = 12;
inline constexpr int kMaxPoints = 600;
inline constexpr int kMaxReplicates = 6;
// The module counts observations in a 16-bit signed counter.
inline constexpr int kMaxObservations = 32767;

}  // namespace qhost
