// Conversions between the UTF-16 texts of the module (formula texts, the strings of the
// host's slots) and UTF-8 (file names, messages, tests), by the rules of the public converter
// include/quellar_text.hpp: every byte that starts no well-formed sequence, and every lone
// surrogate, becomes U+FFFD.
#pragma once

#include "core/model.h"

#include <string>
#include <string_view>

namespace quellar {

Text ToText(std::string_view s);      // UTF-8 -> UTF-16
std::string ToUtf8(const Text& t);    // UTF-16 -> UTF-8

}  // namespace quellar
