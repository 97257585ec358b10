// Aborting failures of the module.
//
// Two kinds of error exist. Errors of the model (a formula that cannot be prepared,
// a singular system, ...) are counted in Control.Status and the call ends normally.
// Aborting failures end the running entry point at once: they are thrown as `Abort`
// and caught exactly once, at the exported-function boundary, where they become the
// call's non-zero return code, the text of Quellar_LastFailure() and the numbers of
// Quellar_LastFailureInfo().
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

// ---- context ------------------------------------------------------------------------
// What the code around a failing step knows of where it is: a label that goes in front of
// the failure's message ("output formula 2 \"A1*\": ", "point 7: ", "OutputText[1]: "),
// and the numbers a host reads through Quellar_LastFailureInfo (0: not known here).
struct FailureContext {
  std::string label;
  int formula = 0;  // with formula_index
  int formula_index = 0;
  int point = 0;
};

// Context of the formula of kind `kind` (QUELLAR_FORMULA_*) and number `index` being
// prepared, and of data point k being computed.
FailureContext FormulaContext(int kind, long index, std::string label);
FailureContext PointContext(long k);

// Puts `where` on a failure that passes through it: the label in front of the message, and
// each number that the failure does not know yet (so the innermost context that knows a
// number gives it, and every context adds its label).
void AddContext(Abort& failure, const FailureContext& where);

// Runs `body`; an aborting failure that leaves it carries `where`. This is the one way
// the module says where a failure happened.
template <class F>
decltype(auto) WithContext(const FailureContext& where, F&& body) {
  try {
    return body();
  } catch (Abort& a) {
    AddContext(a, where);
    throw;
  }
}

// ---- counts of the host -------------------------------------------------------------
// 16-bit counters and narrowing of host counts, with the module's checks.
int16_t AddChecked16(int16_t a, long b, const char* what);  // integer overflow beyond int16
uint8_t NarrowTo8(long v, const char* what);                // range error outside 0..255

}  // namespace quellar
