// Every piece of module-wide state, in one place. It lives from the loading of the library
// to its unloading; one model at a time. The entry points fill the model tables; the
// formula machinery and the numerical engine read and write them directly.
//
// A second thread solving points would need its own copy of what is marked "per solve"
// below: the value cells (and compiled formulas bound to that copy), the scratch records
// of the passes and the depth of nested list operations. Everything else is the model's.
#pragma once

#include "core/limits.h"
#include "core/model.h"
#include "core/real.h"
#include "core/status.h"
#include "core/table.h"
#include "quellar.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace quellar {

// ---- the model tables -----------------------------------------------------------------
extern BasicDataRec BasicData;
extern Table<Species, 1, kMaxSpecies> SpeciesList;
extern Table<Parameter, 1, kMaxParameters> ParameterList;
extern Table<DataPoint, 1, kMaxPoints> Points;
extern ControlRec Control;
extern Table<Real, 1, kMaxOutputs> GrandMean;
extern Text ModelText;

// True once a Calcul_initial has completed with every formula compiled.
extern bool ModelReady;
// True once a Calcul_initial has completed (returned 0), whatever its Status.
extern bool ModelLoaded;

// ---- the constant pool ----------------------------------------------------------------
// ConstantPool[1..30]; entries 1..PoolCount-1 hold pooled values in the order they were
// first pooled, entry PoolCount holds 0. The constants of one model: a new model
// (Calcul_initial) empties the pool once the formulas that bound its entries are released
// (the routines are in symbolic/text.h).
extern Table<Real, 1, kPoolSize> ConstantPool;
extern int32_t PoolCount;
// Restores the pool as the library has it when loaded.
void ResetConstantPool();

// ---- the value cells (per solve) ------------------------------------------------------
// What compiled formulas read besides the pool: the parameter values A, the point's data D,
// free values F and conditions P (LoadPoint fills them), and FuncResult, which carries a
// function or power value to the slot right after the one that computes it. Compiled
// formulas bind the addresses of these cells when they are compiled; the cells form one
// record so that a formula can be bound to another copy of it by the same offsets.
struct ValueCells {
  Table<Real, 1, kMaxParameters> A;
  Table<Real, 1, kMaxSpecies> D;
  Table<Real, 1, kMaxSpecies> F;
  Table<Real, 1, kMaxConditions> P;
  Real FuncResult;
};
extern ValueCells Cells;
inline Table<Real, 1, kMaxParameters>& VarA = Cells.A;
inline Table<Real, 1, kMaxSpecies>& VarD = Cells.D;
inline Table<Real, 1, kMaxSpecies>& VarF = Cells.F;
inline Table<Real, 1, kMaxConditions>& VarP = Cells.P;
inline Real& FuncResult = Cells.FuncResult;

// ---- the work of the formula passes ---------------------------------------------------
// Characters that the text routines have copied and scanned since the preparation of the
// model's formulas began, and the most they may (0: no limit; the preparation sets it).
extern int64_t FormulaWork;
extern int64_t FormulaWorkLimit;

// ---- scratch of the evaluator and the passes (per solve) ------------------------------
// Depth of the evaluations started by the list operations (a species formula that reaches
// itself through them would recurse without end).
extern int SpeciesDepth;
// Inside a FreeLoadScope: loads of the value cells copy the free values only.
extern bool FreeLoadsOnly;
// The two ends of the bisection of a species-datum point.
extern DataPoint BisectionUpperEnd;
extern DataPoint BisectionLowerEnd;

// ---- the point file ---------------------------------------------------------------------
// The buffer of one record, and the name of the file last read or written (Fin deletes it).
extern unsigned char PointRecordBuffer[QUELLAR_POINT_RECORD_SIZE];
extern std::string LastPointFile;
extern bool HaveLastPointFile;

// ---- the boundary -------------------------------------------------------------------------
// The exported entry points run one at a time: each holds this lock for the whole call, so a
// second caller waits (worker threads inside a call never take it).
extern std::mutex EntryLock;

// ---- the last failure -------------------------------------------------------------------
// What Quellar_LastFailure and Quellar_LastFailureInfo return: the message and the context
// of the last failed call, empty after a completed one. Each host thread has its own, so
// that a thread reads what its own last call left.
extern thread_local std::string LastFailure;
extern thread_local QuellarFailure LastFailureInfo;

}  // namespace quellar
