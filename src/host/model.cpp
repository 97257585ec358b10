/*
 * Defines the module's shared tables and control record, with helpers that add to Control.Status
 * and map a point's use code to a species number.
 */
#include "host/model.h"

namespace quellar {

BasicDataRec BasicData{};
Table<Species, 1, kMaxSpecies> SpeciesList{};
Table<Parameter, 1, kMaxParameters> ParameterList{};
Table<DataPoint, 1, kMaxPoints> Points{};
ControlRec Control{};
Table<Real, 1, kMaxOutputs> GrandMean{};
Text ModelText;

// Adds in long and clamps to the int16 range, so 32000 plus 1000 gives 32767 instead of wrapping.
void AddStatus(long code) {
  long s = static_cast<long>(Control.Status) + code;
  if (s > INT16_MAX) s = INT16_MAX;
  if (s < INT16_MIN) s = INT16_MIN;
  Control.Status = static_cast<int16_t>(s);
}

// '3' gives 3 and 'B' gives 2; any other code, such as 'Y', gives 0.
int DatumSpecies(uint8_t use) {
  if (use >= '1' && use <= '9') return use - '0';
  if (use >= 'A' && use <= 'L') return use - 'A' + 1;
  return 0;
}

}  // namespace quellar
