// Changement_parametres and Calcul_final, as far as they go for now: each reports the
// module's error word.
#include "host/entry.h"

#include "host/model.h"
#include "host/records.h"

namespace quellar {

void ParameterChangeBody(void* call_record, void* /*parameter_block*/) {
  WriteField<int16_t>(call_record, QR_STATUS, Control.Status);
}

void FinalBody(void* call_record, void* /*parameter_block*/) {
  WriteField<int16_t>(call_record, QR_STATUS, Control.Status);
}

}  // namespace quellar
