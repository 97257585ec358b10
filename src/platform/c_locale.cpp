/*
 * Builds the "C" locale on the first call and returns it afterwards.
 */
#include "platform/c_locale.h"

namespace quellar {

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace quellar
