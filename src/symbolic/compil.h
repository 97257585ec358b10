// Compiled formulas: the interface that the model initialisation and the numerical
// engine use. The compiler and the evaluator define the record and the operations.
#pragma once

#include "host/model.h"

namespace quellar {

// Value cells that compiled formulas bind by address; LoadPoint fills them before a
// formula is evaluated for a data point.
extern Table<Real, 1, 30> VarA;
extern Table<Real, 1, 12> VarD;
extern Table<Real, 1, 12> VarF;
extern Table<Real, 1, 6> VarP;
extern Real FuncResult;

// A new, empty compiled-formula block, owned by the caller (released by FreeCompil).
CompilPtr NewCompil();
// Compiles internal-form text into `formula`; errors := 0, then counts the faults.
// Faults of another kind raise the module's range error.
void CompileFormula(const Text& text, CompilPtr formula, int16_t& errors);
// Value of a compiled formula against the current value cells.
Real EvaluateCompil(const Compil* formula);
// Releases a compiled formula and everything it owns; null is accepted.
void FreeCompil(CompilPtr formula);

}  // namespace quellar
