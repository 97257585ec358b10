// Every piece of module-wide state, in one place. It lives from the loading of the library
// to its unloading; one model at a time. The entry points fill the model tables; the
// formula machinery and the numerical engine read and write them directly.
//
// What one evaluation of the model's formulas needs of its own (the value cells, the
// compiled formulas bound to them, the depth of nested list operations, the scratch of the
// solver and the error word it adds to) is an evaluation context. The host's thread uses the
// module's own (MainEval below); a thread that solves points in parallel uses one of its own
// (numeric/threads.h). Everything else is the model's.
#pragma once

#include "core/limits.h"
#include "core/model.h"
#include "core/real.h"
#include "core/status.h"
#include "core/table.h"
#include "quellar.h"

#include <cstdint>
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
// first pooled, entry PoolCount holds 0. Never reset while the library is loaded (the
// routines are in symbolic/text.h).
extern Table<Real, 1, kPoolSize> ConstantPool;
extern int32_t PoolCount;
// Restores the pool as the library has it when loaded (tests only).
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

// ---- the evaluation context (per thread) ---------------------------------------------
// The compiled formulas of one species, and the set of those that an evaluation context
// evaluates when it is not the module's own (relocated copies bound to its value cells).
struct SpeciesFormulas {
  CompilPtr Der, FDer, Tot, Max;
  Table<CompilPtr, 1, kMaxSpecies> SDer;
};
struct FormulaSet {
  Table<SpeciesFormulas, 1, kMaxSpecies> species;
  Table<CompilPtr, 1, kMaxOutputs> Res;
};

// A formula field of a species: where the model keeps it and where a formula set does.
struct SpeciesField {
  CompilPtr Species::*model;
  CompilPtr SpeciesFormulas::*copy;
};
constexpr SpeciesField kDerField{&Species::Der, &SpeciesFormulas::Der};
constexpr SpeciesField kFDerField{&Species::FDer, &SpeciesFormulas::FDer};
constexpr SpeciesField kTotField{&Species::Tot, &SpeciesFormulas::Tot};

struct EvalContext {
  ValueCells* cells;
  const FormulaSet* formulas;  // null: the model's own (SpeciesList, BasicData.Res)
  // Depth of the evaluations started by the list operations (a species formula that
  // reaches itself through them would recurse without end).
  int SpeciesDepth;
  // Inside a FreeLoadScope: loads of the value cells copy the free values only.
  bool FreeLoadsOnly;
  // The solver leaves its fault checks to the caller, who checks the flags once at the
  // end and, when one is set, solves the point again with every check (numeric/threads.h).
  bool deferChecks;
  // The error word that the per-point solver adds its codes to and reads (Control.Status
  // on the host's thread), and whether a solve read it since the flag was last cleared.
  int16_t* status;
  bool statusRead;
  // The two ends of the bisection of a species-datum point, and the Newton matrix of the
  // point being solved (nothing outside one solve reads it).
  DataPoint* upperEnd;
  DataPoint* lowerEnd;
  Matrix* newton;
};

// Counts every compilation and release of a compiled formula: copies of the model's
// formulas made at one count are those of the model while it holds.
extern uint64_t FormulaGeneration;

// The module's own context: Cells, the model's formulas, Control.Status.
extern EvalContext MainEval;
// The context of the running thread: MainEval on every thread but the module's workers.
// Initial-exec TLS: one load from the thread pointer, also inside the shared library.
extern __thread EvalContext* CurrentEval __attribute__((tls_model("initial-exec")));
inline EvalContext& Eval() { return *CurrentEval; }

// The formulas of the running context.
inline const Compil* SpeciesFormulaOf(const EvalContext& c, long s, SpeciesField f) {
  return c.formulas != nullptr ? c.formulas->species[s].*f.copy : SpeciesList[s].*f.model;
}
inline const Compil* SecondDerivativeOf(const EvalContext& c, long s, long t) {
  return c.formulas != nullptr ? c.formulas->species[s].SDer[t] : SpeciesList[s].SDer[t];
}
inline const Compil* BoundOf(const EvalContext& c, long s) {
  if (c.formulas != nullptr) {
    const SpeciesFormulas& f = c.formulas->species[s];
    return f.Max != nullptr ? f.Max : f.Tot;
  }
  const Species& sp = SpeciesList[s];
  return sp.Max != nullptr ? sp.Max : sp.Tot;
}
inline const Compil* OutputFormulaOf(const EvalContext& c, long o) {
  return c.formulas != nullptr ? c.formulas->Res[o] : BasicData.Res[o];
}

// ---- the point file ---------------------------------------------------------------------
// The whole file as it is read and written: one record per point, up to the table's points
// and one more (the record that shows a file longer than the table).
extern unsigned char PointFileBuffer[(kMaxPoints + 1) * QUELLAR_POINT_RECORD_SIZE];
// The name of the file last read or written (Fin deletes it when the model was loaded),
// and the handle that holds the advisory lock on it while the model uses it (-1 for none,
// platform/files.h).
extern Text LastPointFile;
extern bool HaveLastPointFile;
extern intptr_t PointFileLock;

// ---- the last failure -------------------------------------------------------------------
// What Quellar_LastFailure and Quellar_LastFailureInfo return: the message and the context
// of the last failed call, empty after a completed one.
extern std::string LastFailure;
extern QuellarFailure LastFailureInfo;

}  // namespace quellar
