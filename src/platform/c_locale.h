// The "C" locale, for the conversions between numbers and decimal text that must read and
// write "." as the decimal separator whatever the locale of the host process.
#pragma once

#include <locale.h>

namespace quellar {

// The "C" locale of the C library, made once.
locale_t CLocale();

// Puts the "C" locale on the calling thread for the lifetime of the scope, so that the
// C library formats and reads "." as the decimal separator.
class CLocaleScope {
 public:
  CLocaleScope() : old_(uselocale(CLocale())) {}
  ~CLocaleScope() { uselocale(old_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t old_;
};

}  // namespace quellar
