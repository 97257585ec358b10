// The VARIANT/BSTR layer: string layout, text of every slot type, writing a slot.
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace quellar;

// The four bytes before the returned pointer hold the length in bytes: three UTF-16 units give 3 ×
// 2 = 6, while SysStringLen counts units and gives 3.
TEST(Bstr, LayoutIsByteCountTextAndZero) {
  char16_t* s = SysAllocString(u"A\u00e9\u03b1");
  ASSERT_NE(s, nullptr);
  uint32_t bytes;
  // memcpy reads the length prefix without assuming it is aligned.
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - 4, 4);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'\u03b1');
  // A zero unit follows the text even though the length is stored separately.
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // With an explicit length, the embedded zero is kept, so the length is 3 and not 1.
  char16_t* embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  EXPECT_EQ(embedded[2], u'b');
  SysFreeString(embedded);

  // A null source with length 2 gives a zeroed string of two units.
  char16_t* blank = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(blank[0], 0);
  EXPECT_EQ(SysStringLen(blank), 2u);
  SysFreeString(blank);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // 0x80000000 units would need 2^32 bytes, one more than a 32-bit prefix holds; the call must
  // give null.
  EXPECT_EQ(SysAllocStringLen(u"", 0x80000000u), nullptr);
}

TEST(Variant, TextOfEverySlotType) {
  struct Case {
    uint16_t vt;
    uint64_t raw;
    const char16_t* text;
  };
  // Copies a double's bits so the R8 cases can be listed as raw slot contents.
  auto dbl = [](double d) {
    uint64_t r;
    std::memcpy(&r, &d, 8);
    return r;
  };
  const Case cases[] = {
      {QUELLAR_VT_EMPTY, 0, u""},
      {QUELLAR_VT_NULL, 0, u""},
      {QUELLAR_VT_I2, 0xFFFF8000u, u"-32768"},  // only the low 16 bits are the value
      {QUELLAR_VT_I4, static_cast<uint32_t>(-123456), u"-123456"},
      {QUELLAR_VT_R8, dbl(0.1), u"0.1"},
      {QUELLAR_VT_R8, dbl(2.5), u"2.5"},
      {QUELLAR_VT_R8, dbl(1e20), u"1e+20"},
      {QUELLAR_VT_R8, dbl(1.0 / 3.0), u"0.3333333333333333"},
      {QUELLAR_VT_R8, dbl(-0.0), u"-0"},
      {QUELLAR_VT_R8, dbl(12345678), u"12345678"},
  };
  for (const Case& c : cases) {
    Variant v;
    VariantInit(&v);
    v.vt = c.vt;
    // Writing raw fills the whole union, so the I2 case also sets bits above its 16-bit value.
    v.u.raw = c.raw;
    EXPECT_EQ(VariantText(&v), Text(c.text)) << c.vt;
  }
}

TEST(Variant, StringSlotsAndOtherTypes) {
  Variant v;
  VariantInit(&v);
  v.vt = QUELLAR_VT_BSTR;
  v.u.bstrVal = nullptr;
  EXPECT_EQ(VariantText(&v), u"");

  StoreVariantText(&v, u"F1+A1*F2");
  EXPECT_EQ(v.vt, QUELLAR_VT_BSTR);
  EXPECT_EQ(VariantText(&v), u"F1+A1*F2");
  StoreVariantText(&v, u"");  // the earlier string is freed (the sanitizer build sees a leak otherwise)
  EXPECT_EQ(VariantText(&v), u"");
  // Storing empty text still allocates a string, unlike the null slot tested above.
  EXPECT_NE(v.u.bstrVal, nullptr);
  EXPECT_EQ(VariantClear(&v), 0);
  EXPECT_EQ(v.vt, QUELLAR_VT_EMPTY);

  // A slot at an odd address reads and writes through.
  alignas(16) unsigned char block[40] = {};
  // block + 3 puts the Variant at an odd address inside the zeroed block.
  auto* odd = reinterpret_cast<Variant*>(block + 3);
  StoreVariantText(odd, u"x");
  EXPECT_EQ(VariantText(odd), u"x");
  VariantClear(odd);

  // Each of these type codes must abort with kRangeError, and the message must name the code in
  // decimal.
  for (int code : {4, 7, 9, 11, 0x2008, 0x4008}) {
    Variant bad;
    VariantInit(&bad);
    const auto vt = static_cast<uint16_t>(code);
    bad.vt = vt;
    try {
      (void)VariantText(&bad);
      FAIL() << vt;
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, kRangeError);
      EXPECT_NE(a.message.find("type code " + std::to_string(vt)), std::string::npos) << a.message;
    }
  }
}
