// The slot evaluator: the slots of a compiled formula run one by one, as the operations of
// symbolic/opcodes.h say. The evaluation program (evaluate.cpp) is checked against it.
#include "symbolic/compil_record.h"

#include "core/state.h"
#include "symbolic/op_values.h"

namespace quellar {

// The frame is Term and Sum; of Loaded only the value that a later slot reads is kept:
// the base that OpLoad leaves for OpPower (an OpNested between them leaves the frame
// alone). Every other load goes straight into its arithmetic.
Real EvaluateSlots(const Compil* formula) {
  Real term = 0.0L, sum = 0.0L, base = 0.0L;
  const Slot* s = formula->Slots;
  const Slot* const end = s + formula->Stop;
  for (; s != end; ++s) {
    switch (s->op) {
      case OpStart:
        term = *s->cell;
        break;
      case OpNegStart:
        term = -*s->cell;
        break;
      case OpAdd:
        sum = sum + term;
        term = *s->cell;
        break;
      case OpSubtract:
        sum = sum + term;
        term = -*s->cell;
        break;
      case OpMultiply:
        term = term * *s->cell;
        break;
      case OpDivide:
        term = Divide(term, *s->cell);
        break;
      case OpLoad:
        base = *s->cell;
        break;
      case OpPower:
        FuncResult = Power(base, *s->cell);
        break;
      case OpLn:
        FuncResult = GuardedLn(*s->cell);
        break;
      case OpLog10:
        FuncResult = GuardedLog10(*s->cell);
        break;
      case OpSqrt:
        FuncResult = GuardedSqrt(*s->cell);
        break;
      case OpExp:
        FuncResult = ExpReal(*s->cell);
        break;
      case OpPow10:
        FuncResult = Power(10.0L, *s->cell);
        break;
      case OpTotal:
        FuncResult = Total(s->list);
        break;
      case OpFDerZeroF:
        FuncResult = FDerZeroF(s->list);
        break;
      case OpFDerZeroA:
        FuncResult = FDerZeroA(s->list);
        break;
      case OpNested:
        s->formula->Result = EvaluateSlots(s->formula);
        break;
      case OpNone:
      case OpCount:
        break;
    }
  }
  return sum + term;
}

}  // namespace quellar
