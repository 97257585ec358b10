// Aborting failures of the module.
//
// Two kinds of error exist. Errors of the model (a formula that cannot be prepared,
// a singular system, ...) are counted in Control.Status and the call ends normally.
// Aborting failures end the running entry point at once: they are thrown as `Abort`
// and caught exactly once, at the exported-function boundary, where they become the
// call's non-zero return code and the text of Quellar_LastFailure().
#pragma once

#include <cstdint>
#include <string>

namespace quellar {

// Return codes of a failed call (0 is a completed call).
enum FailureCode : int {
  kRangeError = 1,      // an index outside its table, a count outside its field
  kIntegerOverflow = 2, // a 16-bit counter overflowed
  kFloatingPoint = 3,   // invalid operation, division by zero or overflow
  kInputOutput = 4,     // the point file could not be opened, read or written
};

struct Abort {
  int code;
  std::string message;
  // Where it happened, set by the innermost context that knows it (0: not known).
  int formula = 0;        // QUELLAR_FORMULA_* of the formula being prepared
  int formula_index = 0;  // its species, parameter or output number
  int point = 0;          // the data point being computed
};

[[noreturn]] void RaiseRange(const std::string& what);
[[noreturn]] void RaiseOverflow(const std::string& what);
[[noreturn]] void RaiseFloatingPoint(const std::string& what);
[[noreturn]] void RaiseInputOutput(const std::string& what);

// Range error of a table index: "index 13 outside 1..12".
[[noreturn]] void RaiseIndex(long index, long low, long high);

// Runs `body` and, when it aborts, prefixes the failure's message with `context`
// ("output formula 2: ") and records the formula it was preparing, so that the host learns
// where it happened.
template <class F>
inline void InFormula(int kind, long index, const std::string& context, F&& body) {
  try {
    body();
  } catch (Abort& a) {
    a.message = context + a.message;
    if (a.formula == 0) {
      a.formula = kind;
      a.formula_index = static_cast<int>(index);
    }
    throw;
  }
}

// Runs `body` for data point k; a failure inside names the point.
template <class F>
inline void ForPoint(long k, F&& body) {
  try {
    body();
  } catch (Abort& a) {
    a.message = "point " + std::to_string(k) + ": " + a.message;
    if (a.point == 0) a.point = static_cast<int>(k);
    throw;
  }
}

// 16-bit counters and narrowing of host counts, with the module's checks.
int16_t AddChecked16(int16_t a, long b, const char* what);  // integer overflow beyond int16
uint8_t NarrowTo8(long v, const char* what);                // range error outside 0..255

}  // namespace quellar
