// The error word Control.Status and the policy of every count of errors: a count adds
// up and stops at the bounds of a 16-bit integer. It never wraps round (a count that
// came back to 0 would pass a broken formula as good) and never aborts the call (an
// error of the model is reported in Status, not as a failed call).
#pragma once

#include <cstdint>

namespace quellar {

// count := count + n, held within -32768..32767.
void AddSaturating16(int16_t& count, long n);

// Adds a status code to Control.Status.
void AddStatus(long code);

}  // namespace quellar
