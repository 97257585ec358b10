// Relocated copies of compiled formulas: the evaluation program of a formula and of every
// formula nested in it, copied with each operand address moved to the same cell of another
// record of value cells. Only the programs are copied (the slots stay with the original),
// so a copy evaluates as the original does.
#include "symbolic/compil_record.h"

#include <cstdint>
#include <utility>

namespace quellar {
namespace {

bool Within(const void* p, const void* start, size_t bytes) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto s = reinterpret_cast<uintptr_t>(start);
  return a >= s && a < s + bytes;
}

bool InPool(const void* p) { return Within(p, ConstantPool.item, sizeof ConstantPool.item); }

// One formula of the tree and its copy.
struct Copied {
  const Compil* original;
  Compil* copy;
};

struct Relocator {
  const ValueCells& from;
  ValueCells& to;
  std::vector<Copied> formulas;
  bool ok = true;

  // The address in the copy of a cell that the original reads.
  template <class T>
  T* Map(T* p) {
    if (p == nullptr) return nullptr;
    if (Within(p, &from, sizeof from))
      return reinterpret_cast<T*>(reinterpret_cast<char*>(&to) + (reinterpret_cast<const char*>(p) -
                                                                   reinterpret_cast<const char*>(&from)));
    if (InPool(p)) return p;
    for (const Copied& c : formulas) {
      if (p == &c.original->Result) return &c.copy->Result;
      const Run* r = c.original->Program;
      if (r != nullptr && Within(p, r->Values, sizeof(Real) * static_cast<size_t>(r->ValueCount)))
        return c.copy->Program->Values + (p - r->Values);
    }
    ok = false;
    return nullptr;
  }
  Compil* CopyOf(const Compil* original) {
    for (const Copied& c : formulas)
      if (c.original == original) return c.copy;
    ok = false;
    return nullptr;
  }
  const Run* ProgramCopyOf(const Run* original) {
    for (const Copied& c : formulas)
      if (c.original->Program == original) return c.copy->Program;
    ok = false;
    return nullptr;
  }

  // The records of the tree: the copies without their operands.
  void CopyRecords(const Compil* original, std::vector<CompilPtr>& owned) {
    Compil* copy = new Compil{nullptr, 0, 0, original->Stop, 0.0L, nullptr};
    copy->Origin = original->Origin != nullptr ? original->Origin : original;
    owned.push_back(copy);
    if (original->Program != nullptr) copy->Program = NewProgramLike(original->Program);
    formulas.push_back({original, copy});
    for (int32_t i = 0; i < original->Stop; ++i)
      if (original->Slots[i].op == OpNested) CopyRecords(original->Slots[i].formula, owned);
  }

  void CopyOperands(const Run& a, Run& b) {
    for (int32_t i = 0; i < a.StepCount; ++i) {
      const RunStep& s = a.Steps[i];
      RunStep& t = b.Steps[i];
      t = s;
      t.out = Map(s.out);
      t.base = Map(s.base);
      switch (s.kind) {
        case RunNested:
          t.formula = CopyOf(s.formula);
          break;
        case RunNestedTerms:
          t.program = ProgramCopyOf(s.program);
          break;
        case RunTotal:
        case RunFDerZeroF:
        case RunFDerZeroA:
          break;  // the index list is shared: nothing writes it
        default:
          t.cell = Map(s.cell);
          break;
      }
    }
    for (int32_t i = 0; i < a.TermCount; ++i) {
      b.Terms[i] = a.Terms[i];
      b.Terms[i].first = Map(a.Terms[i].first);
    }
    for (int32_t i = 0; i < a.FactorCount; ++i) {
      b.Factors[i] = a.Factors[i];
      b.Factors[i].cell = Map(a.Factors[i].cell);
    }
  }
};

// Whether `read` accepts every cell that a program of the tree reads; false at a list
// operation, and for a formula that has no program but operations.
template <class F>
bool EveryOperand(const Run* r, F&& read) {
  for (int32_t i = 0; i < r->StepCount; ++i) {
    const RunStep& s = r->Steps[i];
    switch (s.kind) {
      case RunNested:
        if (s.formula->Program == nullptr ? s.formula->Stop != 0 : !EveryOperand(s.formula->Program, read))
          return false;
        break;
      case RunNestedTerms:
        if (!EveryOperand(s.program, read)) return false;
        break;
      case RunTotal:
      case RunFDerZeroF:
      case RunFDerZeroA:
        return false;
      default:
        if (!read(s.cell) || (s.base != nullptr && !read(s.base))) return false;
        break;
    }
  }
  for (int32_t i = 0; i < r->TermCount; ++i)
    if (!read(r->Terms[i].first)) return false;
  for (int32_t i = 0; i < r->FactorCount; ++i)
    if (!read(r->Factors[i].cell)) return false;
  return true;
}

}  // namespace

CompilPtr RelocateCompil(const Compil* formula, const ValueCells& from, ValueCells& to,
                         std::vector<CompilPtr>& owned) {
  if (formula == nullptr) return nullptr;
  const size_t mark = owned.size();
  Relocator r{from, to, {}};
  r.CopyRecords(formula, owned);
  for (const Copied& c : r.formulas)
    if (c.original->Program != nullptr) r.CopyOperands(*c.original->Program, *c.copy->Program);
  if (!r.ok) {
    for (size_t i = mark; i < owned.size(); ++i) FreeCompil(owned[i]);
    owned.resize(mark);
    return nullptr;
  }
  return r.formulas.front().copy;
}

bool ReadsOnlyParameters(const Compil* formula, const ValueCells& cells) {
  // Values of its own: those of its programs and the results of its nested formulas.
  std::vector<std::pair<const Real*, size_t>> own;
  auto collect = [&](auto&& self, const Compil* f) -> void {
    own.push_back({&f->Result, 1});
    if (f->Program != nullptr) own.push_back({f->Program->Values, static_cast<size_t>(f->Program->ValueCount)});
    for (int32_t i = 0; i < f->Stop; ++i)
      if (f->Slots[i].op == OpNested) self(self, f->Slots[i].formula);
  };
  collect(collect, formula);
  if (formula->Program == nullptr) return formula->Stop == 0;
  return EveryOperand(formula->Program, [&](const Real* p) {
    if (p == nullptr) return true;
    if (Within(p, cells.A.item, sizeof cells.A.item) || InPool(p)) return true;
    for (const auto& [start, n] : own)
      if (Within(p, start, sizeof(Real) * n)) return true;
    return false;
  });
}

uint32_t ParametersRead(const Compil* formula, const ValueCells& cells) {
  static_assert(kMaxParameters <= 32, "a parameter's bit in 32");
  constexpr uint32_t kAll = ~uint32_t{0};
  if (formula == nullptr || formula->Program == nullptr) return kAll;
  uint32_t read = 0;
  const bool known = EveryOperand(formula->Program, [&](const Real* p) {
    if (Within(p, cells.A.item, sizeof cells.A.item)) read |= uint32_t{1} << (p - cells.A.item);
    return true;
  });
  return known ? read : kAll;
}

}  // namespace quellar
