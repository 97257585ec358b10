/*
 * Defines the state declared in state.h, with every table and flag zeroed or empty at load.
 * MainEval binds the module's own cells, the model's own formulas (a null formula set),
 * Control.Status, and the file-local bisection ends and Newton matrix. Each thread's CurrentEval
 * starts at MainEval.
 */
#include "core/state.h"

namespace quellar {

BasicDataRec BasicData{};
Table<Species, 1, kMaxSpecies> SpeciesList{};
Table<Parameter, 1, kMaxParameters> ParameterList{};
Table<DataPoint, 1, kMaxPoints> Points{};
ControlRec Control{};
Table<Real, 1, kMaxOutputs> GrandMean{};
Text ModelText;
bool ModelReady = false;
bool ModelLoaded = false;

Table<Real, 1, kPoolSize> ConstantPool{};
// A count of 1 means an empty pool, with slot 1 holding 0.
int32_t PoolCount = 1;

ValueCells Cells{};

namespace {
DataPoint BisectionUpperEnd;
DataPoint BisectionLowerEnd;
Matrix NewtonMatrix;
}  // namespace

uint64_t FormulaGeneration = 0;
EvalContext MainEval{&Cells, nullptr, 0, false, false, &Control.Status, false, &BisectionUpperEnd, &BisectionLowerEnd,
                     &NewtonMatrix};
__thread EvalContext* CurrentEval = &MainEval;

unsigned char PointFileBuffer[(kMaxPoints + 1) * QUELLAR_POINT_RECORD_SIZE];
Text LastPointFile;
bool HaveLastPointFile = false;
intptr_t PointFileLock = -1;

std::string LastFailure;
QuellarFailure LastFailureInfo{};

void ResetConstantPool() {
  for (long i = 1; i <= kPoolSize; ++i) ConstantPool[i] = 0.0L;
  PoolCount = 1;
}

}  // namespace quellar
