// The code generator: the evaluation program of a compiled formula written out as x87 machine
// code for x86-64, which EvaluateCompil then runs instead of interpreting the program.
//
// The code carries out the program's operations themselves, in the program's order, on the
// same 80-bit values: every product and sum has the same operands in the same order (the x87
// registers hold the full 80 bits, as the interpreter's long doubles do), every guard is the
// same quiet comparison, and every value a step produces goes to the same cell. So the code
// gives the interpreter's bits and raises the same fault flags. The one liberty it takes is to
// compute a term before folding the previous one into the sum, which changes no value: the two
// operations do not depend on each other and the flags are sticky.
//
// What the code does itself: the terms and factors with the guarded division, "0 + x" of a
// name, the fold of a nested formula without steps, and the integral power of a pooled
// exponent. Every other producing step (the general power, the functions) is a call of
// RunOneStep, and a nested formula with code of its own is a call of that code. A program that
// may fail (a list operation, anywhere in its nested formulas, or a nested formula without a
// program) gets no code: a failure must not unwind through generated code, which has no
// unwinding tables. It stays with the interpreter, as does everything where the platform gives
// no executable memory.
//
// Calling convention (System V, x86-64): no arguments, the value returned in st(0), the x87
// stack empty on entry and at every call. Scratch registers: r11 holds the address that memory
// operands are taken relative to, rax and rdi serve the calls.
#include "platform/code_memory.h"
#include "symbolic/compil_record.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quellar {
namespace {

bool Enabled = true;

// The constants of the guarded division, in memory for the code to load.
const Real kTinyCell = kTiny;
const Real kHugeCell = kHuge;

// ---- which programs get code ------------------------------------------------------------

bool MayFail(const Run* run);

bool NestedMayFail(const Compil* nested) {
  if (nested->Program == nullptr) return nested->Stop != 0;  // refused when evaluated
  return MayFail(nested->Program);
}

bool MayFail(const Run* run) {
  for (int32_t i = 0; i < run->StepCount; ++i) {
    const RunStep& s = run->Steps[i];
    switch (s.kind) {
      case RunTotal:
      case RunFDerZeroF:
      case RunFDerZeroA:
        return true;
      case RunNested:
        if (NestedMayFail(s.formula)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// ---- the machine code ---------------------------------------------------------------------

// x87 operations (Intel's names; st = st(0)).
constexpr uint8_t kFldz[] = {0xD9, 0xEE};
constexpr uint8_t kFld1[] = {0xD9, 0xE8};
constexpr uint8_t kFchs[] = {0xD9, 0xE0};
constexpr uint8_t kFabs[] = {0xD9, 0xE1};
constexpr uint8_t kFldSt0[] = {0xD9, 0xC0};        // fld st(0): push a copy of st
constexpr uint8_t kFstpSt0[] = {0xDD, 0xD8};       // fstp st(0): pop
constexpr uint8_t kFaddp[] = {0xDE, 0xC1};         // st(1) := st(1) + st, pop
constexpr uint8_t kFmulp[] = {0xDE, 0xC9};         // st(1) := st(1) * st, pop
constexpr uint8_t kFdivp[] = {0xDE, 0xF9};         // st(1) := st(1) / st, pop
constexpr uint8_t kFdivrp[] = {0xDE, 0xF1};        // st(1) := st / st(1), pop
constexpr uint8_t kFmulSt1BySt[] = {0xDC, 0xC9};   // st(1) := st(1) * st
constexpr uint8_t kFmulStBySt[] = {0xD8, 0xC8};    // st := st * st
constexpr uint8_t kFucomipSt1[] = {0xDF, 0xE9};    // compare st with st(1) quietly, pop
// Integer instructions.
constexpr uint8_t kSubRsp8[] = {0x48, 0x83, 0xEC, 0x08};
constexpr uint8_t kAddRsp8[] = {0x48, 0x83, 0xC4, 0x08};
constexpr uint8_t kCallRax[] = {0xFF, 0xD0};
constexpr uint8_t kCallAtRax[] = {0xFF, 0x10};
constexpr uint8_t kRet[] = {0xC3};
constexpr uint8_t kJae = 0x83, kJne = 0x85, kJp = 0x8A;  // second bytes of 0F 8x rel32

class Emitter {
 public:
  std::vector<uint8_t> code;

  template <size_t N>
  void Put(const uint8_t (&bytes)[N]) {
    code.insert(code.end(), bytes, bytes + N);
  }
  void Byte(uint8_t b) { code.push_back(b); }
  void Imm64(const void* p) {
    const auto v = reinterpret_cast<uint64_t>(p);
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Imm32(int32_t v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }

  // fld / fstp of an 80-bit value in memory: opcode DB, /5 or /7.
  void Fld(const Real* p) { Memory(5, p); }
  void Fstp(Real* p) { Memory(7, p); }

  // movabs rdi / rax, imm64.
  void MovRdi(const void* p) {
    Byte(0x48), Byte(0xBF), Imm64(p);
  }
  void MovRax(const void* p) {
    Byte(0x48), Byte(0xB8), Imm64(p);
  }
  // After a call r11 holds nothing.
  void Forget() { haveBase_ = false; }

  // A conditional or plain jump forward, patched by Land.
  size_t Jump(uint8_t condition) {
    Byte(0x0F), Byte(condition), Imm32(0);
    return code.size();
  }
  size_t Jump() {
    Byte(0xE9), Imm32(0);
    return code.size();
  }
  void Land(size_t jumpEnd) {
    const auto rel = static_cast<int32_t>(code.size() - jumpEnd);
    for (int i = 0; i < 4; ++i) code[jumpEnd - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(rel) >> (8 * i));
    Forget();  // the two paths that meet here may have left r11 differently
  }

 private:
  // DB /op with [r11 + disp]; r11 is loaded (movabs r11, imm64) when the address is out of
  // its reach.
  void Memory(uint8_t op, const void* p) {
    const auto a = reinterpret_cast<intptr_t>(p);
    if (!haveBase_ || a - base_ > INT32_MAX || a - base_ < INT32_MIN) {
      Byte(0x49), Byte(0xBB), Imm64(p);
      base_ = a;
      haveBase_ = true;
    }
    const intptr_t disp = a - base_;
    Byte(0x41), Byte(0xDB);
    const auto reg = static_cast<uint8_t>(op << 3 | 3);  // rm = r11
    if (disp == 0) {
      Byte(reg);
    } else if (disp >= -128 && disp <= 127) {
      Byte(static_cast<uint8_t>(0x40 | reg)), Byte(static_cast<uint8_t>(disp));
    } else {
      Byte(static_cast<uint8_t>(0x80 | reg)), Imm32(static_cast<int32_t>(disp));
    }
  }

  intptr_t base_ = 0;
  bool haveBase_ = false;
};

// ---- a program as code ----------------------------------------------------------------------

struct Writer {
  Emitter& e;

  // Sum of the terms, left in st: Sum := Sum + Term as each folding term starts, then
  // Sum + Term. The stack holds Term over Sum between terms (at most five values in all).
  void Fold(const Run* run) {
    e.Put(kFldz);  // Sum
    e.Put(kFldz);  // Term
    const RunFactor* f = run->Factors;
    for (const RunTerm *t = run->Terms, *end = t + run->TermCount; t != end; ++t) {
      e.Put(t->fold ? kFaddp : kFstpSt0);
      e.Fld(t->first);
      if (t->negate) e.Put(kFchs);
      for (const RunFactor* fe = f + t->factors; f != fe; ++f) {
        if (f->divide)
          Divide(f->cell);
        else
          e.Fld(f->cell), e.Put(kFmulp);
      }
    }
    e.Put(kFaddp);
  }

  // st := |v| <= 1e-200 ? 1e200 : st / v, the comparison quiet (a NaN divides).
  void Divide(const Real* v) {
    e.Fld(v);
    e.Put(kFldSt0);
    e.Put(kFabs);
    e.Fld(&kTinyCell);
    e.Put(kFucomipSt1);  // 1e-200 against |v|: no carry when 1e-200 >= |v|
    e.Put(kFstpSt0);
    const size_t guarded = e.Jump(kJae);
    e.Put(kFdivp);
    const size_t done = e.Jump();
    e.Land(guarded);
    e.Put(kFstpSt0);
    e.Put(kFstpSt0);
    e.Fld(&kHugeCell);
    e.Land(done);
  }

  // The power rule's integral branch for a fixed exponent: repeated squaring, right to left,
  // then the reciprocal of a negative power.
  void IntegralPower(const Real* base, int64_t power) {
    if (power == 0) {
      e.Put(kFld1);
      return;
    }
    uint64_t n = static_cast<uint64_t>(power < 0 ? -power : power);
    e.Put(kFld1);   // r
    e.Fld(base);    // p, over r
    for (;;) {
      if (n & 1u) e.Put(kFmulSt1BySt);  // r := r * p
      n >>= 1;
      if (n == 0) break;
      e.Put(kFmulStBySt);  // p := p * p
    }
    e.Put(kFstpSt0);
    if (power < 0) e.Put(kFld1), e.Put(kFdivrp);  // 1 / r
  }

  void Call(const RunStep& s) {
    e.MovRdi(&s);
    e.MovRax(reinterpret_cast<const void*>(&RunOneStep));
    e.Put(kCallRax);
    e.Forget();
  }

  void Step(const RunStep& s) {
    switch (s.kind) {
      case RunNestedName:
        e.Put(kFldz);
        e.Fld(s.cell);
        e.Put(kFaddp);
        e.Fstp(s.out);
        break;
      case RunNestedTerms:
        Fold(s.program);
        e.Fstp(s.out);
        break;
      case RunNested:
        // The nested formula's code, made in the same batch or before (its program's Native
        // is set before anything runs); an empty one (worth 0) through the step.
        if (s.formula->Program != nullptr) {
          e.MovRax(&s.formula->Program->Native);
          e.Put(kCallAtRax);
          e.Forget();
          e.Fstp(s.out);
        } else {
          Call(s);
        }
        break;
      case RunPowerConst: {
        // While the exponent's cell holds the integer of the step (tested as "==": quietly,
        // unequal when unordered), the squaring inline; else the general rule.
        e.Fld(&s.exponent);
        e.Fld(s.cell);
        e.Put(kFucomipSt1);
        e.Put(kFstpSt0);
        const size_t unordered = e.Jump(kJp);
        const size_t unequal = e.Jump(kJne);
        IntegralPower(s.base, s.power);
        e.Fstp(s.out);
        const size_t done = e.Jump();
        e.Land(unordered);
        e.Land(unequal);
        Call(s);
        e.Land(done);
        break;
      }
      default:
        Call(s);
        break;
    }
  }

  void Function(const Run* run) {
    // At entry rsp is 8 below a multiple of 16; calls need it aligned.
    const bool calls = run->StepCount != 0;
    e.Forget();
    if (calls) e.Put(kSubRsp8);
    for (int32_t i = 0; i < run->StepCount; ++i) Step(run->Steps[i]);
    Fold(run);
    if (calls) e.Put(kAddRsp8);
    e.Put(kRet);
  }
};

// The programs of a batch, nested ones before the formulas that call them.
struct Batch {
  std::vector<Run*> runs;

  void Add(const Compil* formula) {
    Run* run = formula->Program;
    if (run == nullptr || run->Native != nullptr || MayFail(run)) return;
    for (Run* r : runs)
      if (r == run) return;
    for (int32_t i = 0; i < run->StepCount; ++i)
      if (run->Steps[i].kind == RunNested) Add(run->Steps[i].formula);
    runs.push_back(run);
  }
};

}  // namespace

void SetNativeCode(bool on) { Enabled = on; }
bool NativeCodeOn() { return Enabled && CodeMemoryAvailable(); }

bool HasNativeCode(const Compil* formula) { return NativeCodeOf(formula) != nullptr; }

NativeFormula NativeCodeOf(const Compil* formula) {
  return formula != nullptr && formula->Program != nullptr ? formula->Program->Native : nullptr;
}

Real NoFaultBoundOf(const Compil* formula) {
  return formula != nullptr && formula->Program != nullptr ? formula->Program->NoFaultBound : 0;
}

void GenerateNativeCode(const std::vector<CompilPtr>& formulas) {
  if (!NativeCodeOn()) return;
  Batch batch;
  for (const Compil* f : formulas)
    if (f != nullptr) batch.Add(f);
  if (batch.runs.empty()) return;
  // Each program's code at its offset; a nested formula's code is called through the
  // program's Native field, which is set below before anything runs.
  Emitter e;
  std::vector<size_t> offsets;
  for (const Run* run : batch.runs) {
    while (e.code.size() % 16 != 0) e.Byte(0xCC);
    offsets.push_back(e.code.size());
    Writer{e}.Function(run);
  }
  CodeMemory* block = NewCodeMemory(e.code.data(), e.code.size());
  if (block == nullptr) return;
  for (size_t i = 0; i < batch.runs.size(); ++i) {
    Run* run = batch.runs[i];
    if (i > 0) AcquireCode(block);
    run->Code = block;
    run->Native = reinterpret_cast<Real (*)()>(const_cast<void*>(CodeAt(block, offsets[i])));
  }
}

}  // namespace quellar
