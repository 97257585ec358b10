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
int32_t PoolCount = 1;

ValueCells Cells{};

int64_t FormulaWork = 0;
int64_t FormulaWorkLimit = 0;

int SpeciesDepth = 0;
bool FreeLoadsOnly = false;
DataPoint BisectionUpperEnd;
DataPoint BisectionLowerEnd;

unsigned char PointRecordBuffer[QUELLAR_POINT_RECORD_SIZE];
std::string LastPointFile;
bool HaveLastPointFile = false;

std::mutex EntryLock;

thread_local std::string LastFailure;
thread_local QuellarFailure LastFailureInfo{};

void ResetConstantPool() {
  for (long i = 1; i <= kPoolSize; ++i) ConstantPool[i] = 0.0L;
  PoolCount = 1;
}

}  // namespace quellar
