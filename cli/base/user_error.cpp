/*
 * Shortens texts for messages without splitting a UTF-8 character, and escapes control bytes so
 * that a message prints on one line.
 */
#include "base/user_error.h"

#include <cstdio>

namespace qcli {

std::string Excerpt(const std::string& text) {
  if (text.size() <= 60) return text;
  // Steps back over continuation bytes (10xxxxxx) so that the cut falls before a lead byte; 57
  // bytes plus "..." make 60.
  size_t end = 57;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // a whole character
  return text.substr(0, end) + "...";
}

std::string OneLine(const std::string& message) {
  std::string line;
  for (unsigned char c : message) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      line += code;
    } else {
      line += static_cast<char>(c);
    }
  }
  if (line.size() <= kMessageBytes) return line;
  // The escapes are added first, so the cut is measured on the escaped line; 477 bytes plus "..."
  // make 480.
  size_t cut = kMessageBytes - 3;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return line.substr(0, cut) + "...";
}

}  // namespace qcli
