// The module's conversions are those of the public converter, which the host program uses
// too: one set of rules for both sides of the interface.
#include "platform/strings.h"

#include "quellar_text.hpp"

namespace quellar {

Text ToText(std::string_view s) { return utf::Utf8ToUtf16(s); }

std::string ToUtf8(const Text& t) { return utf::Utf16ToUtf8(t); }

}  // namespace quellar
