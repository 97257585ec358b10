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
constexpr uint8_t kJmpRax[] = {0xFF, 0xE0};
constexpr uint8_t kCmpRaxRdx[] = {0x48, 0x39, 0xD0};
constexpr uint8_t kRet[] = {0xC3};
constexpr uint8_t kJae = 0x83, kJne = 0x85;  // second bytes of 0F 8x rel32

class Emitter {
 public:
  std::vector<uint8_t> code;

  template <size_t N>
  void Put(const uint8_t (&bytes)[N]) {
    code.insert(code.end(), bytes, bytes + N);
  }
  void Byte(uint8_t b) { code.push_back(b); }
  void Imm64(uint64_t v) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Imm64(const void* p) { Imm64(reinterpret_cast<uint64_t>(p)); }
  void Imm32(int32_t v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }

  // fld / fstp of an 80-bit value in memory: DB /5, DB /7.
  void Fld(const Real* p) { Memory({0x41, 0xDB}, 5, p); }
  void Fstp(Real* p) { Memory({0x41, 0xDB}, 7, p); }
  // mov rax, qword [p]: REX.W 8B /0; movzx eax, word [p]: 0F B7 /0.
  void LoadRax(const void* p) { Memory({0x49, 0x8B}, 0, p); }
  void LoadWordEax(const void* p) { Memory({0x41, 0x0F, 0xB7}, 0, p); }

  // movabs rdi / rdx / rax, imm64; cmp eax, imm32.
  void MovRdi(const void* p) { Byte(0x48), Byte(0xBF), Imm64(p); }
  void MovRdx(uint64_t v) { Byte(0x48), Byte(0xBA), Imm64(v); }
  void MovRax(const void* p) { Byte(0x48), Byte(0xB8), Imm64(p); }
  void CmpEax(int32_t v) { Byte(0x3D), Imm32(v); }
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
  // The instruction with its memory operand [r11 + disp]; r11 is loaded (movabs r11, imm64)
  // when the address is out of its reach. `prefix` holds the REX prefix (with B for r11) and
  // the opcode, `reg` the ModRM reg field.
  void Memory(std::initializer_list<uint8_t> prefix, uint8_t reg, const void* p) {
    const auto a = reinterpret_cast<intptr_t>(p);
    if (!haveBase_ || a - base_ > INT32_MAX || a - base_ < INT32_MIN) {
      Byte(0x49), Byte(0xBB), Imm64(p);
      base_ = a;
      haveBase_ = true;
    }
    const intptr_t disp = a - base_;
    for (uint8_t b : prefix) Byte(b);
    const auto modrm = static_cast<uint8_t>(reg << 3 | 3);  // rm = r11
    if (disp == 0) {
      Byte(modrm);
    } else if (disp >= -128 && disp <= 127) {
      Byte(static_cast<uint8_t>(0x40 | modrm)), Byte(static_cast<uint8_t>(disp));
    } else {
      Byte(static_cast<uint8_t>(0x80 | modrm)), Imm32(static_cast<int32_t>(disp));
    }
  }

  intptr_t base_ = 0;
  bool haveBase_ = false;
};

// ---- a program as code ----------------------------------------------------------------------

// The code of one program. Steps run first, in order, each into its own cell, as in the
// interpreter, except the steps that compute where their value is read: "0 + x" of a name
// and the integral power, when a term reads the value once and no step reads it. Their
// operands are cells that no evaluation of such a program changes (it has no list
// operation), so computing them later gives the same values, and flags are sticky. The
// integral power's condition, that the exponent's cell still holds the step's integer, is
// tested for every power at entry, on the cell's bits: the same bits make "==" true; any
// other content sends the whole evaluation to the interpreter, which tests "==" itself.
struct Writer {
  Emitter& e;
  const Run* run;
  std::vector<const RunStep*> atUse;  // steps computed where a term reads their value

  // The step whose value a term reads once and nothing else reads, computed there.
  void PlanSteps() {
    for (int32_t i = 0; i < run->StepCount; ++i) {
      const RunStep& s = run->Steps[i];
      if (s.kind != RunNestedName && s.kind != RunPowerConst) continue;
      int readByTerms = 0, readBySteps = 0;
      const RunFactor* f = run->Factors;
      for (const RunTerm *t = run->Terms, *end = t + run->TermCount; t != end; ++t) {
        readByTerms += t->first == s.out;
        for (const RunFactor* fe = f + t->factors; f != fe; ++f) readByTerms += f->cell == s.out;
      }
      for (int32_t j = 0; j < run->StepCount; ++j)
        readBySteps += run->Steps[j].cell == s.out || run->Steps[j].base == s.out;
      if (readByTerms == 1 && readBySteps == 0) atUse.push_back(&s);
    }
  }
  const RunStep* AtUse(const Real* p) const {
    for (const RunStep* s : atUse)
      if (s->out == p) return s;
    return nullptr;
  }
  bool ComputedAtUse(const RunStep& s) const {
    for (const RunStep* a : atUse)
      if (a == &s) return true;
    return false;
  }

  // The value at p onto the stack: a cell loaded, or the step that makes it computed.
  void Push(const Real* p) {
    const RunStep* s = AtUse(p);
    if (s == nullptr) {
      e.Fld(p);
    } else if (s->kind == RunNestedName) {
      NameValue(*s);
    } else {
      IntegralPower(s->base, s->power);
    }
  }

  // Sum of the terms, left in st: Sum := Sum + Term as each folding term starts, then
  // Sum + Term. The stack holds Term over Sum between terms (at most six values in all).
  void Fold(const Run* r) {
    e.Put(kFldz);  // Sum
    e.Put(kFldz);  // Term
    const RunFactor* f = r->Factors;
    for (const RunTerm *t = r->Terms, *end = t + r->TermCount; t != end; ++t) {
      e.Put(t->fold ? kFaddp : kFstpSt0);
      Push(t->first);
      if (t->negate) e.Put(kFchs);
      for (const RunFactor* fe = f + t->factors; f != fe; ++f) {
        Push(f->cell);
        if (f->divide)
          Divide();
        else
          e.Put(kFmulp);
      }
    }
    e.Put(kFaddp);
  }

  // Divide(term, v) with v over the term: |v| <= 1e-200 ? 1e200 : term / v, the comparison
  // quiet (a NaN divides).
  void Divide() {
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

  // 0 + x of a name.
  void NameValue(const RunStep& s) {
    e.Put(kFldz);
    e.Fld(s.cell);
    e.Put(kFaddp);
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
    if (ComputedAtUse(s)) return;
    switch (s.kind) {
      case RunNestedName:
        NameValue(s);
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
      case RunPowerConst:
        IntegralPower(s.base, s.power);
        e.Fstp(s.out);
        break;
      default:
        Call(s);
        break;
    }
  }

  // The entry test of the integral powers: each exponent cell holds its step's integer, bit
  // for bit; a jump to `other` when one does not.
  void TestExponents(std::vector<size_t>& other) {
    for (int32_t i = 0; i < run->StepCount; ++i) {
      const RunStep& s = run->Steps[i];
      if (s.kind != RunPowerConst) continue;
      uint64_t mantissa;
      uint16_t signExponent;
      std::memcpy(&mantissa, &s.exponent, 8);
      std::memcpy(&signExponent, reinterpret_cast<const char*>(&s.exponent) + 8, 2);
      e.LoadRax(s.cell);
      e.MovRdx(mantissa);
      e.Put(kCmpRaxRdx);
      other.push_back(e.Jump(kJne));
      e.LoadWordEax(reinterpret_cast<const char*>(s.cell) + 8);
      e.CmpEax(signExponent);
      other.push_back(e.Jump(kJne));
    }
  }

  void Function() {
    PlanSteps();
    bool calls = false;
    for (int32_t i = 0; i < run->StepCount; ++i) {
      const RunStep& s = run->Steps[i];
      calls = calls || (!ComputedAtUse(s) && s.kind != RunNestedName && s.kind != RunNestedTerms &&
                        s.kind != RunPowerConst);
    }
    e.Forget();
    std::vector<size_t> other;
    TestExponents(other);
    // At entry rsp is 8 below a multiple of 16; calls need it aligned.
    if (calls) e.Put(kSubRsp8);
    for (int32_t i = 0; i < run->StepCount; ++i) Step(run->Steps[i]);
    Fold(run);
    if (calls) e.Put(kAddRsp8);
    e.Put(kRet);
    if (other.empty()) return;
    // An exponent cell that changed: the interpreter evaluates the program, and returns its
    // value to our caller.
    for (size_t jump : other) e.Land(jump);
    e.MovRdi(run);
    e.MovRax(reinterpret_cast<const void*>(&RunProgram));
    e.Put(kJmpRax);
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
    Writer{e, run, {}}.Function();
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
