// The floating-point environment of the module.
//
// The module computes with 64-bit mantissas, rounding to nearest. Invalid operation,
// division by zero and overflow are faults that abort the running entry point; they
// are detected from the sticky exception flags (x87 status word and MXCSR), never by
// a signal, so every exception stays masked and a value that is already not a number
// flows through quietly. Every entry point installs this environment on entry and
// puts the host's own environment (control words and flags) back before it returns.
#pragma once

#include <cfenv>
#include <cstdint>

namespace quellar {

class FpScope {
 public:
  FpScope();   // saves the host's environment, installs the module's, clears the flags
  ~FpScope();  // restores the host's environment exactly
  FpScope(const FpScope&) = delete;
  FpScope& operator=(const FpScope&) = delete;

 private:
  fenv_t host_;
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
