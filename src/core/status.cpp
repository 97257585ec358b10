/*
 * Sums in a long, then clamps to int16, so 32000 plus 1000 stores 32767; AddStatus applies this to
 * Control.Status.
 */
#include "core/status.h"

#include "core/state.h"

namespace quellar {

void AddSaturating16(int16_t& count, long n) {
  long s = static_cast<long>(count) + n;
  if (s > INT16_MAX) s = INT16_MAX;
  if (s < INT16_MIN) s = INT16_MIN;
  count = static_cast<int16_t>(s);
}

void AddStatus(long code) { AddSaturating16(Control.Status, code); }

}  // namespace quellar
