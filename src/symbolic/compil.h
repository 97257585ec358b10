// Compiled formulas: the interface that the model initialisation and the numerical
// engine use. The compiler and the evaluator define the record and the operations.
#pragma once

#include "core/state.h"

#include <vector>

namespace quellar {

// Compiled formulas read the value cells VarA, VarD, VarF, VarP (core/state.h), which
// LoadPoint fills before a formula is evaluated for a data point, and the constant pool.
// FuncResult carries a function or power value to the slot right after the one that
// computes it; the evaluation program of a compiled formula gives each such value a cell
// of its own instead, so FuncResult is only written by slot-by-slot evaluation.

// A new, empty compiled-formula block, owned by the caller (released by FreeCompil).
CompilPtr NewCompil();
// Compiles internal-form text into `formula`; errors := 0, then counts the faults.
// Faults of another kind raise the module's range error.
void CompileFormula(const Text& text, CompilPtr formula, int16_t& errors);
// Value of a compiled formula against the current value cells. It runs check-free:
// a floating-point fault (overflow, invalid operation, division by zero) only leaves
// the sticky flags set, and a NaN operand flows through quietly. The formula must be
// compiled (not null).
Real EvaluateCompil(const Compil* formula);
// EvaluateCompil followed by CheckFaults(what): a fault raised anywhere in the
// evaluation (or left pending before it) aborts the running call as a floating-point
// fault. The numerical engine evaluates through this one.
Real EvaluateChecked(const Compil* formula, const char* what);
// Releases a compiled formula and everything it owns; null is accepted.
void FreeCompil(CompilPtr formula);

// A copy of a compiled formula for another evaluation context: it reads the cells of `to`
// wherever the original reads those of `from`, shares the constant pool and the index lists
// of the original, and has value cells and nested formulas of its own. It evaluates to the
// bits of the original for the same cell contents. Every record it allocates (the copy and
// its nested copies) is appended to `owned`, which the caller releases with FreeCompil on
// each entry. Null when the original reads a cell that is none of these (no copy is made);
// a null original gives null.
CompilPtr RelocateCompil(const Compil* formula, const ValueCells& from, ValueCells& to,
                         std::vector<CompilPtr>& owned);
// Generated code (native_code.cpp): the evaluation programs of the formulas, and of the
// formulas nested in them, written out as x87 machine code in one block of executable
// memory, which EvaluateCompil then runs instead of interpreting the program. The code does
// the program's operations in the program's order, so every value and fault flag is the
// interpreter's. Programs that may fail (list operations) and programs that have code already
// are left as they are, and nothing is generated where the platform gives no executable
// memory or while the generator is off. The code goes with the program (a new compilation
// or FreeCompil releases it).
void GenerateNativeCode(const std::vector<CompilPtr>& formulas);
// The generator on (the default) or off, for comparisons; NativeCodeOn is false also where
// the platform has no executable memory.
void SetNativeCode(bool on);
bool NativeCodeOn();
// True when the formula's program runs as generated code.
bool HasNativeCode(const Compil* formula);
// The generated code of the formula's program, which returns its value (what EvaluateCompil
// returns); null when it has none.
using NativeFormula = Real (*)();
NativeFormula NativeCodeOf(const Compil* formula);
// The magnitude below which every cell the formula reads must lie (finite) for its evaluation
// to raise no fault flag and not fail; 0 when there is no such bound (symbolic/fault_bound.cpp
// says which formulas have one and why).
Real NoFaultBoundOf(const Compil* formula);

// ---- the counting build ------------------------------------------------------------------
// Built with QUELLAR_COUNT_EVALUATIONS (the CMake option of that name), the module counts the
// evaluations of every compiled formula, and those that the solver left out because nothing
// reads their values; a relocated copy counts on its original. Other builds count nothing.
struct EvaluationCount {
  uint64_t evaluated;
  uint64_t skipped;
};
#ifdef QUELLAR_COUNT_EVALUATIONS
void CountEvaluation(const Compil* formula);
void CountSkipped(const Compil* formula);
#else
inline void CountEvaluation(const Compil*) {}
inline void CountSkipped(const Compil*) {}
#endif
EvaluationCount EvaluationsOf(const Compil* formula);

// True when the formula reads nothing but the parameter cells of `cells`, pooled constants
// and values of its own (its nested formulas included), and has no list operation.
bool ReadsOnlyParameters(const Compil* formula, const ValueCells& cells);

// The parameter cells of `cells` that the formula may read (its nested formulas included):
// bit p - 1 for parameter p. Every bit is set when that is not known: a formula without a
// program, or with a list operation anywhere in it (and for null).
uint32_t ParametersRead(const Compil* formula, const ValueCells& cells);

}  // namespace quellar
