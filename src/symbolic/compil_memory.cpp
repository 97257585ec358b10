// The memory of compiled formulas: a record, its slots (grown by the compiler), what the
// slots own (nested formulas, index lists) and its evaluation program.
#include "symbolic/compil_record.h"

namespace quellar {

CompilPtr NewCompil() { return new Compil{nullptr, 0, 0, 0, 0.0L, nullptr}; }

void FreeProgram(Run* run) {
  if (run == nullptr) return;
  ReleaseCode(run->Code);
  delete[] run->Steps;
  delete[] run->Terms;
  delete[] run->Factors;
  delete[] run->Values;
  delete run;
}

Run* NewProgramLike(const Run* run) {
  Run* copy = new Run{run->StepCount,
                      run->TermCount,
                      run->FactorCount,
                      run->ValueCount,
                      new RunStep[static_cast<size_t>(run->StepCount)],
                      new RunTerm[static_cast<size_t>(run->TermCount)],
                      new RunFactor[static_cast<size_t>(run->FactorCount)],
                      new Real[static_cast<size_t>(run->ValueCount)]};
  copy->NoFaultBound = run->NoFaultBound;  // the shape is the same; the code is not copied
  return copy;
}

void ReleaseSlots(Compil* formula) {
  FreeProgram(formula->Program);
  formula->Program = nullptr;
  for (int32_t i = 0; i < formula->Opened; ++i) {
    Slot& s = formula->Slots[i];
    switch (kOps[s.op].operand) {
      case OperandKind::Formula:
        FreeCompil(s.formula);
        break;
      case OperandKind::List:
        delete s.list;
        break;
      case OperandKind::Cell:
      case OperandKind::None:
        break;
    }
    s.op = OpNone;
    s.any = nullptr;
  }
  delete[] formula->Slots;
  formula->Slots = nullptr;
  formula->Capacity = 0;
  formula->Opened = 0;
  formula->Stop = 0;
}

void FreeCompil(CompilPtr formula) {
  if (formula == nullptr) return;
  ++FormulaGeneration;
  ReleaseSlots(formula);
  delete formula;
}

}  // namespace quellar
