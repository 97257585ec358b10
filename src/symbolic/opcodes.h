// The two operation sets of a compiled formula: the operations of its slots (Op), which the
// compiler writes and the slot evaluator runs one by one, and the steps of its evaluation
// program (RunKind), which the program builder makes from the slots.
//
// ---- slots ---------------------------------------------------------------------------
// A slot is an operation with one operand. The frame is Loaded, Term, Sum; "load" is
// Loaded := *cell. A formula's value is Sum + Term after its last slot.
//
// Notes. A guard written "x <= 1e-200 ? guarded : unguarded" sends a NaN operand to the
// unguarded branch, so NaN flows through as NaN. A function or a power leaves its value
// in FuncResult, which the slot right after it reads as its operand (the slot that had been
// waiting for the function's value). A list operation reads Items[1] as a species number and
// Items[2..Count] as the numbers of the cells it zeroes; every zeroed cell is put back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quellar {

enum Op : uint8_t {
  OpNone,       // nothing (a slot opened by a step that counted a fault; never evaluated)
  OpStart,      // load; Term := Loaded
  OpNegStart,   // load; Term := -Loaded
  OpAdd,        // load; Sum := Sum + Term; Term := Loaded
  OpSubtract,   // load; Sum := Sum + Term; Term := -Loaded
  OpMultiply,   // load; Term := Term * Loaded
  OpDivide,     // load; Term := |Loaded| <= 1e-200 ? +1e200 : Term / Loaded
  OpLoad,       // load (the base of the OpPower that follows)
  OpPower,      // FuncResult := Loaded; load; FuncResult := Power(FuncResult, Loaded)
  OpLn,         // load; FuncResult := Loaded <= 1e-200 ? ln(1e-200) : ln(Loaded)
  OpLog10,      // load; v := Loaded <= 1e-200 ? 1e-200 : Loaded; FuncResult := ln(v) / ln(10)
  OpSqrt,       // load; FuncResult := Loaded <= 1e-200 ? 0 : sqrt(Loaded)
  OpExp,        // load; FuncResult := exp(Loaded)
  OpPow10,      // load; FuncResult := Power(10, Loaded)
  OpTotal,      // list; FuncResult := value of SpeciesList[Items[1]].Tot
  OpFDerZeroF,  // list; VarF[Items[2..Count]] := 0; FuncResult := -value of SpeciesList[Items[1]].FDer
  OpFDerZeroA,  // list; as OpFDerZeroF over VarA
  OpNested,     // formula N; N.Result := value of N (the frame is not touched)
  OpCount
};

// ---- program steps -----------------------------------------------------------------
// The evaluation program runs every value-producing slot first, in slot order, each into an
// output cell of its own (`out`), then folds the terms. Operands: `cell` (or `base` and
// `cell` for the power), a list, a formula or a nested program.
enum RunKind : uint8_t {
  RunNested,       // *out := value of formula
  RunNestedTerms,  // *out := the terms of program folded (a nested formula without steps)
  RunNestedName,   // *out := 0 + *cell (a nested formula that is one plain term)
  RunPower,        // *out := Power(*base, *cell)
  RunPowerConst,   // RunPower whose exponent cell held an integer when built (see RunStep)
  RunLn,           // *out := *cell <= 1e-200 ? ln(1e-200) : ln(*cell)
  RunLog10,        // *out := (*cell <= 1e-200 ? ln(1e-200) : ln(*cell)) / ln(10)
  RunSqrt,         // *out := *cell <= 1e-200 ? 0 : sqrt(*cell)
  RunExp,          // *out := exp(*cell)
  RunPow10,        // *out := Power(10, *cell)
  RunTotal,        // *out := value of SpeciesList[Items[1]].Tot
  RunFDerZeroF,    // *out := as OpFDerZeroF
  RunFDerZeroA,    // *out := as OpFDerZeroA
  RunKindCount
};

// What the operand of a slot refers to.
enum class OperandKind : uint8_t { None, Cell, List, Formula };

// ---- the companion tables ------------------------------------------------------------
// One record per operation, in the order of the enum: its printable name, its operand, and
// the program step of a value-producing slot (RunNested stands for "none" where `produces`
// is false).
struct OpInfo {
  Op op;
  const char* name;
  OperandKind operand;
  bool produces;  // a step of the program (a function, power, list operation or nested formula)
  RunKind run;    // the step of a function, power or list operation
};

constexpr std::array<OpInfo, OpCount> kOps{{
    {OpNone, "OpNone", OperandKind::None, false, RunNested},
    {OpStart, "OpStart", OperandKind::Cell, false, RunNested},
    {OpNegStart, "OpNegStart", OperandKind::Cell, false, RunNested},
    {OpAdd, "OpAdd", OperandKind::Cell, false, RunNested},
    {OpSubtract, "OpSubtract", OperandKind::Cell, false, RunNested},
    {OpMultiply, "OpMultiply", OperandKind::Cell, false, RunNested},
    {OpDivide, "OpDivide", OperandKind::Cell, false, RunNested},
    {OpLoad, "OpLoad", OperandKind::Cell, false, RunNested},
    {OpPower, "OpPower", OperandKind::Cell, true, RunPower},
    {OpLn, "OpLn", OperandKind::Cell, true, RunLn},
    {OpLog10, "OpLog10", OperandKind::Cell, true, RunLog10},
    {OpSqrt, "OpSqrt", OperandKind::Cell, true, RunSqrt},
    {OpExp, "OpExp", OperandKind::Cell, true, RunExp},
    {OpPow10, "OpPow10", OperandKind::Cell, true, RunPow10},
    {OpTotal, "OpTotal", OperandKind::List, true, RunTotal},
    {OpFDerZeroF, "OpFDerZeroF", OperandKind::List, true, RunFDerZeroF},
    {OpFDerZeroA, "OpFDerZeroA", OperandKind::List, true, RunFDerZeroA},
    {OpNested, "OpNested", OperandKind::Formula, true, RunNested},
}};

// One record per program step, in the order of the enum. A function of one value reads a
// cell that a nested formula of one plain name would fill; the builder lets it read the name
// itself.
struct RunInfo {
  RunKind kind;
  const char* name;
  bool function;  // a function of one value: Ln, Log10, Sqrt, Exp, Pow10
};

constexpr std::array<RunInfo, RunKindCount> kRunKinds{{
    {RunNested, "RunNested", false},
    {RunNestedTerms, "RunNestedTerms", false},
    {RunNestedName, "RunNestedName", false},
    {RunPower, "RunPower", false},
    {RunPowerConst, "RunPowerConst", false},
    {RunLn, "RunLn", true},
    {RunLog10, "RunLog10", true},
    {RunSqrt, "RunSqrt", true},
    {RunExp, "RunExp", true},
    {RunPow10, "RunPow10", true},
    {RunTotal, "RunTotal", false},
    {RunFDerZeroF, "RunFDerZeroF", false},
    {RunFDerZeroA, "RunFDerZeroA", false},
}};

constexpr bool OpsInOrder() {
  for (size_t i = 0; i < kOps.size(); ++i)
    if (kOps[i].op != static_cast<Op>(i)) return false;
  for (size_t i = 0; i < kRunKinds.size(); ++i)
    if (kRunKinds[i].kind != static_cast<RunKind>(i)) return false;
  return true;
}
static_assert(OpsInOrder(), "kOps and kRunKinds list the operations in the order of their enums");

}  // namespace quellar
