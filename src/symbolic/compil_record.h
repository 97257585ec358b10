// The compiled formula: a flat list of slots, each an operation code with one operand
// (symbolic/opcodes.h), and the evaluation program built from them.
#pragma once

#include "platform/code_memory.h"
#include "symbolic/compil.h"
#include "symbolic/opcodes.h"

#include <cstdint>
#include <string>

namespace quellar {

// Most items of a list operation: a species number and at most 11 cells.
constexpr int32_t kMaxListItems = 12;

// Operand of OpTotal, OpFDerZeroF, OpFDerZeroA: Items[1] is the species number,
// Items[2..Count] the numbers of the cells to zero. Checked when the operation runs.
struct IndexList {
  int32_t Count;
  Table<int32_t, 1, kMaxListItems> Items;
};

struct Slot {
  Op op;
  union {
    Real* cell;        // Cell operands: a value cell, FuncResult or a nested Result
    IndexList* list;   // OpTotal, OpFDerZeroF, OpFDerZeroA (owned)
    Compil* formula;   // OpNested (owned)
    void* any;
  };
};

// Most slots a formula may use (slots 0 to 1000).
constexpr int32_t kMaxSlots = 1001;

// The evaluation program of a compiled formula, built from its slots once compilation
// succeeded. Evaluating the slots one by one keeps Term and Sum in memory between
// slots; the program instead runs every value-producing slot first, in slot order,
// each into a cell of its own, and then folds all terms in one pass with Term and Sum
// in registers. The result is bit for bit that of the slots:
//  - every product and sum is formed from the same operands in the same order;
//  - a producing slot reads nothing that a term or another producer writes, except the
//    value of an earlier producer, whose order is kept (a formula never reaches itself:
//    that would recurse without end, and the depth limit makes it the range error);
//  - list operations put back every cell they zero before they return;
//  - a function value goes to a cell of its own instead of the shared FuncResult, so
//    hoisting one producer past another does not overwrite it;
//  - fault flags are sticky, so their order does not matter.
struct RunStep {
  RunKind kind;
  Real* out;
  union {
    Real* cell;
    Compil* formula;   // not owned: the OpNested slot owns it
    const struct Run* program;  // RunNestedTerms: the nested formula's program
    IndexList* list;   // not owned: the list slot owns it
  };
  Real* base;  // RunPower, RunPowerConst
  // RunPowerConst: the integral exponent that the exponent cell held when the program was
  // built, as a real and as an integer (a cell that holds another value takes the general
  // power rule).
  Real exponent;
  int64_t power;
};

struct RunFactor {
  const Real* cell;
  bool divide;
};

struct RunTerm {
  const Real* first;
  int32_t factors;  // number of RunFactor entries after those of the previous terms
  bool fold;        // OpAdd, OpSubtract: Sum := Sum + Term before this term starts
  bool negate;      // OpNegStart, OpSubtract
};

struct Run {
  int32_t StepCount, TermCount;
  int32_t FactorCount, ValueCount;  // entries of Factors and Values
  RunStep* Steps;
  RunTerm* Terms;
  RunFactor* Factors;
  Real* Values;  // the cells of the producing steps
  // The program as generated x87 code (native_code.cpp), which EvaluateCompil runs instead
  // of the steps and terms above; null when it has none. The block holds the code.
  Real (*Native)() = nullptr;
  CodeMemory* Code = nullptr;
  // While every cell the program reads holds a finite value of magnitude below this bound,
  // evaluating it raises no fault flag (fault_bound.cpp); 0 when no bound assures that.
  Real NoFaultBound = 0;
};

struct Compil {
  Slot* Slots;       // slots 0 .. Opened-1 exist and are cleared when opened
  int32_t Capacity;  // allocated slots (grows while compiling, at most kMaxSlots)
  int32_t Opened;    // slots opened so far; FreeCompil releases what they own
  int32_t Stop;      // number of operations: slots 0 .. Stop-1 run in order
  Real Result;       // value of this formula when evaluated as a nested formula
  Run* Program;      // null until built; then EvaluateCompil runs it
  // A relocated copy: the formula it copies (its counts go there); null for an original.
  const Compil* Origin = nullptr;
  // The counting build's counts (compil.h), kept on the original.
  uint64_t Evaluations = 0;
  uint64_t Skipped = 0;
};

// Builds the evaluation program of a formula whose slots are complete (the compiler
// calls it when a compilation succeeded). A slot list it cannot map leaves no program,
// and EvaluateCompil then refuses the formula with the range error.
void BuildProgram(Compil* formula);
// Runs the slots one by one: the reference evaluation that the program is checked
// against.
Real EvaluateSlots(const Compil* formula);
// Runs the program of a formula by its steps and terms, never by its generated code: the
// reference that the generated code is checked against.
Real EvaluateProgram(const Compil* formula);
// The value of a program by its steps and terms (the interpreter); generated code whose
// assumptions do not hold hands the evaluation to it. Never fails for programs with code.
Real RunProgram(const Run* run) noexcept;
// One producing step of a program, as the program's evaluation runs it. Generated code calls
// it for the steps it does not carry out itself; those never fail (list operations and
// formulas that may fail get no code).
void RunOneStep(const RunStep* step) noexcept;
// The fault bound of a program whose steps and terms are complete (BuildProgram sets it).
Real FaultBoundOf(const Run* run);

// Releases what the opened slots of a formula own and the slots themselves; the record
// stays, empty (Stop = 0). FreeCompil and a new compilation into a used record use it.
void ReleaseSlots(Compil* formula);
// Releases an evaluation program; null is accepted.
void FreeProgram(Run* run);
// A new program with the array sizes of `run`, its arrays uninitialised.
Run* NewProgramLike(const Run* run);

// Readable form of a compiled formula for tests and diagnostics, one slot after the
// other: "OpStart Ca; OpNested {OpStart Cb; OpAdd Cc}; OpMultiply Result@1". A cell
// operand shows as its name (Ca, Fa, Ab, Pf, D~), FuncResult, or Result@i for the
// Result of the nested formula of slot i; a list as [species, cells...].
std::string DumpCompil(const Compil* formula);

}  // namespace quellar
