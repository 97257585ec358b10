// Steps that more than one entry point takes.
#include "api/entry.h"

#include "api/blocks.h"
#include "core/failure.h"
#include "core/state.h"
#include "platform/fpenv.h"
#include "platform/variant.h"

#include <string>

namespace quellar {

// A model with no completed Calcul_initial is an aborting range error. A loaded model that is not
// ready writes Status to the call record and returns false, so the caller ends normally.
bool ModelUsable(void* call_record, const char* entry) {
  if (!ModelLoaded)
    RaiseRange(std::string("no model: ") + entry +
               " needs a completed Calcul_initial (none yet, or the last one failed)");
  if (!ModelReady) {
    WriteStatus(call_record);
    return false;
  }
  return true;
}

Text PointFileName(void* call_record) { return VariantText(SlotAt(call_record, QR_FILE_NAME)); }

// The standard deviation is written only when with_sd is set and only for adjustable parameters.
// The other SD slots are left as they were.
void WriteParameterValues(void* parameter_block, bool with_sd) {
  const long np = BasicData.NAjustables;
  for (long p = 1; p <= np; ++p) {
    const Parameter& par = ParameterList[p];
    WriteField<int16_t>(parameter_block, QP_ADJUSTABLE_AT(p), par.Adjustable);
    WriteReal(parameter_block, QP_VALUE_AT(p), par.Value);
    if (with_sd && par.Adjustable != 0) WriteReal(parameter_block, QP_SD_AT(p), par.SD);
  }
  CheckFaults("the parameter values returned to the host");
}

// Degrees of freedom are a - b - 1, floored at 0. For example, a = 10 and b = 3 give 6, while a =
// 3 and b = 3 give 0.
int16_t Freedom(long a, long b) {
  const long f = a - b - 1;
  return static_cast<int16_t>(f > 0 ? f : 0);
}

void WriteStatus(void* call_record) { WriteField<int16_t>(call_record, QR_STATUS, Control.Status); }

}  // namespace quellar
