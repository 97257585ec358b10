// The module as a freshly loaded library has it (ResetModuleState).
#include "api/entry.h"
#include "api/pointfile.h"

#include "core/state.h"

namespace quellar {

// Scratch records that every use writes before it reads them (the point file's record
// buffer, the two ends of the datum search) and the depth and scope flags that their
// scopes put back on the way out are left as they are.
void ResetModuleState() {
  ReleaseModelFormulas();
  BasicData = BasicDataRec{};
  for (Species& species : SpeciesList.item) species = Species{};
  for (Parameter& parameter : ParameterList.item) parameter = Parameter{};
  for (DataPoint& point : Points.item) point = DataPoint{};
  Control = ControlRec{};
  GrandMean = {};
  ModelText.clear();
  ResetConstantPool();
  Cells = ValueCells{};
  Primitives = PrimitiveRec{};
  for (PrimitivePoint& point : PrimitivePoints.item) point = PrimitivePoint{};
  ModelReady = false;
  ModelLoaded = false;
  for (FailureSlot& slot : FailureSlots.item) slot.owner = 0, slot.text[0] = '\0', slot.info = QuellarFailure{};
  NextFailureSlot = 1;
  ReleasePointFile();
}

}  // namespace quellar
