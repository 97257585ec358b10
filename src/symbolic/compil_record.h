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

struct Compil {
  Slot* Slots;       // slots 0 .. Opened-1 exist and are cleared when opened
  int32_t Capacity;  // allocated slots (grows while compiling, at most kMaxSlots)
  int32_t Opened;    // slots opened so far; FreeCompil releases what they own
  int32_t Stop;      // number of operations: slots 0 .. Stop-1 run in order
  Real Result;       // value of this formula when evaluated as a nested formula
};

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
