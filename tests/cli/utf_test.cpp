// The one converter between UTF-8 and UTF-16 (include/quellar_text.hpp): well-formed text
// both ways, and one U+FFFD for every byte that starts no well-formed sequence, with the
// text after it kept.
#include <gtest/gtest.h>

#include <string>

#include "quellar_text.hpp"

namespace {

using quellar::utf::Utf16ToUtf8;
using quellar::utf::Utf8ToUtf16;

constexpr char16_t R = 0xFFFD;

TEST(Utf8ToUtf16, DecodesWellFormedTextAndReplacesEachBadByte) {
  struct Row {
    const char* name;
    std::string in;
    std::u16string want;
  };
  const Row rows[] = {
      {"empty", "", u""},
      {"ascii", "A1*F1", u"A1*F1"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"smallest and largest of each length", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       u"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
      // A bad lead byte stands for itself alone: the text after it is kept.
      {"bad lead byte", "a\xFF" "b", std::u16string{u'a', R, u'b'}},
      {"stray continuation byte", "\x80" "F1", std::u16string{R, u'F', u'1'}},
      {"lead bytes of overlong forms", "\xC0\xAF\xC1\xBF", std::u16string{R, R, R, R}},
      {"lead bytes beyond U+10FFFF", "\xF5\x80\x80\x80", std::u16string{R, R, R, R}},
      // A sequence cut short: one U+FFFD for each of its bytes.
      {"cut by the end", "x\xE2\x82", std::u16string{u'x', R, R}},
      {"cut by an ascii byte", "\xC3" "A2", std::u16string{R, u'A', u'2'}},
      {"cut by a new lead byte", "\xE2\x82\xC3\xA9", std::u16string{R, R, u'\u00E9'}},
      // Well-shaped, but not well-formed.
      {"overlong three bytes", "\xE0\x80\xAF", std::u16string{R, R, R}},
      {"overlong four bytes", "\xF0\x80\x80\xAF", std::u16string{R, R, R, R}},
      {"encoded surrogate", "\xED\xA0\x80", std::u16string{R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::u16string{R, R, R, R}},
  };
  for (const Row& row : rows) EXPECT_EQ(Utf8ToUtf16(row.in), row.want) << row.name;
}

TEST(Utf16ToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
  struct Row {
    const char* name;
    std::u16string in;
    std::string want;
  };
  const Row rows[] = {
      {"ascii", u"D1*Ln(F1)", "D1*Ln(F1)"},
      {"each length", u"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone high surrogate before a letter", std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
      {"lone high surrogate at the end", std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {"lone low surrogate", std::u16string{0xDE00, u'x'}, "\xEF\xBF\xBDx"},
      {"two high surrogates, then a low one", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(Utf16ToUtf8(row.in), row.want) << row.name;
}

// Every character, one at a time, survives the way there and back.
TEST(Utf8ToUtf16, EveryCharacterRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::u16string wide;
    quellar::utf::AppendUtf16(wide, cp);
    const std::string narrow = Utf16ToUtf8(wide);
    ASSERT_EQ(Utf8ToUtf16(narrow), wide) << std::hex << static_cast<unsigned long>(cp);
  }
}

}  // namespace
