// The readable form of a compiled formula, one slot after the other (DumpCompil).
#include "symbolic/compil_record.h"

#include "core/state.h"

namespace quellar {
namespace {

// The name of a cell operand: a value cell or a pooled constant by its two-character name,
// FuncResult, or Result@i for the Result of the nested formula of slot i.
std::string CellName(const Compil* formula, const Real* cell) {
  auto in = [cell](auto& table, const char* letter) -> std::string {
    const Real* first = &table.item[0];
    if (cell >= first && cell < first + table.size) {
      char buf[4] = {letter[0], static_cast<char>(97 + (cell - first)), 0, 0};
      return buf;
    }
    return {};
  };
  std::string n;
  if (cell == &FuncResult) return "FuncResult";
  if (!(n = in(VarA, "A")).empty() || !(n = in(ConstantPool, "C")).empty() || !(n = in(VarD, "D")).empty() ||
      !(n = in(VarF, "F")).empty() || !(n = in(VarP, "P")).empty())
    return n;
  for (int32_t i = 0; i < formula->Stop; ++i)
    if (formula->Slots[i].op == OpNested && cell == &formula->Slots[i].formula->Result)
      return "Result@" + std::to_string(i);
  return cell == nullptr ? "nil" : "?";
}

}  // namespace

std::string DumpCompil(const Compil* formula) {
  std::string out;
  for (int32_t i = 0; i < formula->Stop; ++i) {
    const Slot& s = formula->Slots[i];
    if (i > 0) out += "; ";
    out += kOps[s.op].name;
    switch (kOps[s.op].operand) {
      case OperandKind::Cell:
        out += " " + CellName(formula, s.cell);
        break;
      case OperandKind::Formula:
        out += " {" + DumpCompil(s.formula) + "}";
        break;
      case OperandKind::List:
        out += " [";
        for (int32_t j = 1; j <= s.list->Count; ++j) {
          if (j > 1) out += ",";
          out += std::to_string(s.list->Items[j]);
        }
        out += "]";
        break;
      case OperandKind::None:
        break;
    }
  }
  return out;
}

}  // namespace quellar
