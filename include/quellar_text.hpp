// Conversion between UTF-8 and UTF-16, the encodings of a host's texts and of the module's
// strings. One converter for the module and its host programs, header-only so that both
// compile the same rules:
//
//   UTF-8 -> UTF-16  a well-formed sequence (Unicode's table of well-formed byte sequences:
//                    no overlong form, no encoded surrogate, nothing above U+10FFFF) gives
//                    its character, as a surrogate pair above U+FFFF; every other byte gives
//                    one U+FFFD and decoding goes on at the next byte. So a bad lead byte, a
//                    lead byte whose sequence is cut short (by the end of the text or by a
//                    byte that does not continue it) and a stray continuation byte each stand
//                    for one U+FFFD, and nothing after them is lost.
//   UTF-16 -> UTF-8  a surrogate pair gives its character, a lone surrogate U+FFFD.
#ifndef QUELLAR_TEXT_HPP
#define QUELLAR_TEXT_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace quellar::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at the start of `s`, with its character in `cp`;
// 0 when `s` starts with no well-formed sequence.
inline std::size_t DecodeOne(std::string_view s, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return cp = lead, 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, cp = lead & 0x1Fu;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, cp = lead & 0x0Fu;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, cp = lead & 0x07u;
  else return 0;
  if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
  if (lead == 0xED) high = 0x9F;  // above: the surrogates
  if (lead == 0xF0) low = 0x90;   // overlong
  if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  if (s.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = byte(k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  return n;
}

inline void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

inline std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeOne(s.substr(i), cp);
    AppendUtf16(out, n == 0 ? kReplacement : cp);
    i += n == 0 ? 1 : n;
  }
  return out;
}

inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

inline std::string Utf16ToUtf8(std::u16string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char32_t cp = t[i];
    const bool high = cp >= 0xD800 && cp < 0xDC00;
    if (high && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace quellar::utf

#endif  // QUELLAR_TEXT_HPP
