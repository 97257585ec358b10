#include "platform/fpenv.h"

#include "core/failure.h"

#include <string>

namespace quellar {

void InstallModuleFpEnvironment() {
  uint16_t cw = kModuleX87Control;
  uint32_t mx = kModuleMxcsr;
  __asm__ volatile("fnclex");
  __asm__ volatile("fldcw %0" : : "m"(cw));
  __asm__ volatile("ldmxcsr %0" : : "m"(mx));
}

// fnstenv masks every x87 exception as a side effect; the module's control word follows at
// once. fldenv gives back the host's control word, its sticky flags and its (empty) register
// tags as they were on entry.
FpScope::FpScope() {
  __asm__ volatile("fnstenv %0" : "=m"(host_x87_));
  __asm__ volatile("stmxcsr %0" : "=m"(host_mxcsr_));
  InstallModuleFpEnvironment();
}

FpScope::~FpScope() {
  __asm__ volatile("fldenv %0" : : "m"(host_x87_));
  __asm__ volatile("ldmxcsr %0" : : "m"(host_mxcsr_));
}

void ClearFaults() {
  uint32_t mx;
  __asm__ volatile("fnclex");
  __asm__ volatile("stmxcsr %0" : "=m"(mx));
  mx &= ~0x3Fu;
  __asm__ volatile("ldmxcsr %0" : : "m"(mx));
}

void CheckFaults(const char* where) {
  if (!FaultPending()) return;
  uint16_t sw;
  uint32_t mx;
  __asm__ volatile("fnstsw %0" : "=am"(sw));
  __asm__ volatile("stmxcsr %0" : "=m"(mx));
  uint32_t f = (sw | mx) & 0x0Du;
  const char* kind = (f & 0x08u) ? "overflow" : (f & 0x04u) ? "division by zero" : "invalid operation";
  ClearFaults();
  RaiseFloatingPoint(std::string(kind) + " in " + where);
}

uint16_t ReadX87Control() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

uint32_t ReadMxcsr() {
  uint32_t mx;
  __asm__ volatile("stmxcsr %0" : "=m"(mx));
  return mx;
}

}  // namespace quellar
