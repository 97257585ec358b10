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

// Most bytes of the line a message is printed as.
inline constexpr size_t kMessageBytes = 480;

// `message` as one line of at most kMessageBytes bytes: every control character (a line
// break, a tab, a zero byte) written as its code ("\x0a"), and a longer text cut at a whole
// UTF-8 character and ended with "...".
std::string OneLine(const std::string& message);

// A formula or value as a message quotes it: at most 60 bytes, a longer one cut and ended
// with "...".
std::string Excerpt(const std::string& text);

}  // namespace qcli
