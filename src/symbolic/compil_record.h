// The compiled formula: a flat list of slots, each an operation code with one operand.
//
// Operations (the frame is Loaded, Term, Sum; "load" is Loaded := *cell):
//   OpNone       nothing (a slot opened by a step that counted a fault; never evaluated)
//   OpStart      load; Term := Loaded
//   OpNegStart   load; Term := -Loaded
//   OpAdd        load; Sum := Sum + Term; Term := Loaded
//   OpSubtract   load; Sum := Sum + Term; Term := -Loaded
//   OpMultiply   load; Term := Term * Loaded
//   OpDivide     load; |Loaded| <= 1e-200 ? Term := +1e200 : Term := Term / Loaded
//   OpLoad       load
//   OpPower      FuncResult := Loaded; load; FuncResult := Power(FuncResult, Loaded)
//   OpLn         load; FuncResult := Loaded <= 1e-200 ? ln(1e-200) : ln(Loaded)
//   OpLog10      load; v := Loaded <= 1e-200 ? 1e-200 : Loaded; FuncResult := ln(v) / ln(10)
//   OpSqrt       load; FuncResult := Loaded <= 1e-200 ? 0 : sqrt(Loaded)
//   OpExp        load; FuncResult := exp(Loaded)
//   OpPow10      load; FuncResult := Power(10, Loaded)
//   OpTotal      list; FuncResult := value of SpeciesList[Items[1]].Tot
//   OpFDerZeroF  list; save VarF; VarF[Items[2..Count]] := 0;
//                FuncResult := -value of SpeciesList[Items[1]].FDer; restore VarF
//   OpFDerZeroA  list; as OpFDerZeroF over VarA
//   OpNested     formula N; N.Result := value of N (the frame is not touched)
//
// A guard written "x <= 1e-200 ? guarded : unguarded" sends a NaN operand to the
// unguarded branch, so NaN flows through as NaN.
#pragma once

#include "symbolic/compil.h"

#include <array>
#include <cstdint>
#include <string>

namespace quellar {

enum Op : uint8_t {
  OpNone,
  OpStart,
  OpNegStart,
  OpAdd,
  OpSubtract,
  OpMultiply,
  OpDivide,
  OpLoad,
  OpPower,
  OpLn,
  OpLog10,
  OpSqrt,
  OpExp,
  OpPow10,
  OpTotal,
  OpFDerZeroF,
  OpFDerZeroA,
  OpNested,
  OpCount
};

// What the operand of an operation refers to.
enum class OperandKind : uint8_t { None, Cell, List, Formula };

struct OpInfo {
  Op op;
  const char* name;
  OperandKind operand;
};

constexpr std::array<OpInfo, OpCount> kOps{{
    {OpNone, "OpNone", OperandKind::None},
    {OpStart, "OpStart", OperandKind::Cell},
    {OpNegStart, "OpNegStart", OperandKind::Cell},
    {OpAdd, "OpAdd", OperandKind::Cell},
    {OpSubtract, "OpSubtract", OperandKind::Cell},
    {OpMultiply, "OpMultiply", OperandKind::Cell},
    {OpDivide, "OpDivide", OperandKind::Cell},
    {OpLoad, "OpLoad", OperandKind::Cell},
    {OpPower, "OpPower", OperandKind::Cell},
    {OpLn, "OpLn", OperandKind::Cell},
    {OpLog10, "OpLog10", OperandKind::Cell},
    {OpSqrt, "OpSqrt", OperandKind::Cell},
    {OpExp, "OpExp", OperandKind::Cell},
    {OpPow10, "OpPow10", OperandKind::Cell},
    {OpTotal, "OpTotal", OperandKind::List},
    {OpFDerZeroF, "OpFDerZeroF", OperandKind::List},
    {OpFDerZeroA, "OpFDerZeroA", OperandKind::List},
    {OpNested, "OpNested", OperandKind::Formula},
}};
static_assert(kOps.size() == OpCount);
constexpr bool OpsInOrder() {
  for (size_t i = 0; i < kOps.size(); ++i)
    if (kOps[i].op != static_cast<Op>(i)) return false;
  return true;
}
static_assert(OpsInOrder(), "kOps must list the operations in the order of Op");

// Operand of OpTotal, OpFDerZeroF, OpFDerZeroA: Items[1] is the species number,
// Items[2..Count] the numbers of the cells to zero. Checked when the operation runs.
struct IndexList {
  int32_t Count;
  Table<int32_t, 1, 12> Items;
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
enum RunKind : uint8_t {
  RunNested,       // out := value of formula
  RunNestedTerms,  // out := the terms of program folded (a nested formula without steps)
  RunNestedName,   // out := 0 + cell (a nested formula that is one plain term)
  RunPower,        // out := Power(*base, *cell)
  RunLn,
  RunLog10,
  RunSqrt,
  RunExp,
  RunPow10,
  RunTotal,
  RunFDerZeroF,
  RunFDerZeroA,
};

struct RunStep {
  RunKind kind;
  Real* out;
  union {
    Real* cell;
    Compil* formula;   // not owned: the OpNested slot owns it
    const struct Run* program;  // RunNestedTerms: the nested formula's program
    IndexList* list;   // not owned: the list slot owns it
  };
  Real* base;  // RunPower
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
  RunStep* Steps;
  RunTerm* Terms;
  RunFactor* Factors;
  Real* Values;  // the cells of the producing steps
};

struct Compil {
  Slot* Slots;       // slots 0 .. Opened-1 exist and are cleared when opened
  int32_t Capacity;  // allocated slots (grows while compiling, at most kMaxSlots)
  int32_t Opened;    // slots opened so far; FreeCompil releases what they own
  int32_t Stop;      // number of operations: slots 0 .. Stop-1 run in order
  Real Result;       // value of this formula when evaluated as a nested formula
  Run* Program;      // null until built; then EvaluateCompil runs it
};

// Builds the evaluation program of a formula whose slots are complete (the compiler
// calls it when a compilation succeeded). A slot list it cannot map leaves no program,
// and EvaluateCompil then refuses the formula with the range error.
void BuildProgram(Compil* formula);
// Runs the slots one by one: the reference evaluation that the program is checked
// against.
Real EvaluateSlots(const Compil* formula);

// Releases what the opened slots of a formula own and the slots themselves; the record
// stays, empty (Stop = 0). FreeCompil and a new compilation into a used record use it.
void ReleaseSlots(Compil* formula);

// The module's power rule, shared by OpPower and OpPow10.
Real Power(Real b, Real e);

// Readable form of a compiled formula for tests and diagnostics, one slot after the
// other: "OpStart Ca; OpNested {OpStart Cb; OpAdd Cc}; OpMultiply Result@1". A cell
// operand shows as its name (Ca, Fa, Ab, Pf, D~), FuncResult, or Result@i for the
// Result of the nested formula of slot i; a list as [species, cells...].
std::string DumpCompil(const Compil* formula);

}  // namespace quellar
