// The floating-point environment of the module.
//
// The module computes with 64-bit mantissas, rounding to nearest. Invalid operation,
// division by zero and overflow are faults that abort the running entry point; they
// are detected from the sticky exception flags (x87 status word and MXCSR), never by
// a signal, so every exception stays masked and a value that is already not a number
// flows through quietly. Every entry point installs this environment on entry and
// puts the host's own environment (control words and flags) back before it returns.
//
// The host's environment is saved and restored with the instructions themselves (the x87
// environment with fnstenv/fldenv, MXCSR with stmxcsr/ldmxcsr), not with the C library's
// fegetenv/fesetenv: on some platforms those leave MXCSR as the module set it.
#pragma once

#include <cstdint>

namespace quellar {

class FpScope {
 public:
  FpScope();   // saves the host's environment, installs the module's, clears the flags
  ~FpScope();  // restores the host's environment exactly
  FpScope(const FpScope&) = delete;
  FpScope& operator=(const FpScope&) = delete;

 private:
  // The x87 environment as fnstenv stores it (28 bytes in 32-bit protected mode and in
  // 64-bit mode), and MXCSR.
  struct X87Environment {
    uint16_t control, unused1, status, unused2, tags, unused3;
    uint32_t instruction_pointer, instruction_selector, operand_pointer, operand_selector;
  };
  static_assert(sizeof(X87Environment) == 28);
  X87Environment host_x87_;
  uint32_t host_mxcsr_;
};

// x87 control word of the module: all exceptions masked, 64-bit precision, round to nearest.
constexpr uint16_t kModuleX87Control = 0x037F;
constexpr uint32_t kModuleMxcsr = 0x1F80;

void InstallModuleFpEnvironment();

// Fault flags: invalid (0x01), division by zero (0x04), overflow (0x08).
inline bool FaultPending() {
  uint16_t sw;
  uint32_t mx;
  __asm__ volatile("fnstsw %0" : "=am"(sw));
  __asm__ volatile("stmxcsr %0" : "=m"(mx));
  return ((sw | mx) & 0x0Du) != 0;
}
void ClearFaults();
// Raises the module's floating-point fault, naming `where`, when a fault flag is set.
void CheckFaults(const char* where);

// Host-visible control words, for tests of the environment's restoration.
uint16_t ReadX87Control();
uint32_t ReadMxcsr();

}  // namespace quellar
