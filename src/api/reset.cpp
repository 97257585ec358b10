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
  ModelReady = false;
  ModelLoaded = false;
  LastFailure.clear();
  LastFailureInfo = QuellarFailure{};
  ReleasePointFile();
}

}  // namespace quellar
