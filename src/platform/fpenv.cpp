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

FpScope::FpScope() {
  fegetenv(&host_);
  InstallModuleFpEnvironment();
}

FpScope::~FpScope() { fesetenv(&host_); }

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
