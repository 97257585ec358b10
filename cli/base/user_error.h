// The error every bad input and every failed step ends in: one line for the user, and the
// program exits with status 1.
#pragma once

#include <string>
#include <utility>

namespace qcli {

struct UserError {
  std::string message;
};

[[noreturn]] inline void Fail(std::string message) { throw UserError{std::move(message)}; }

}  // namespace qcli
