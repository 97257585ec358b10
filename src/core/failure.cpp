/*
 * Builds the module's aborting failures and the context attached to them as they pass outward.
 * Each Raise function throws an Abort that carries its code and a prefixed message. FormulaContext
 * and PointContext fill a FailureContext, which AddContext merges into the passing failure. The
 * 16-bit and 8-bit helpers turn out-of-range counts into these failures.
 */
#include "core/failure.h"

#include <utility>

namespace quellar {

void RaiseRange(const std::string& what) { throw Abort{kRangeError, "range error: " + what}; }
void RaiseOverflow(const std::string& what) { throw Abort{kIntegerOverflow, "integer overflow: " + what}; }
void RaiseFloatingPoint(const std::string& what) { throw Abort{kFloatingPoint, "floating-point fault: " + what}; }
void RaiseInputOutput(const std::string& what) { throw Abort{kInputOutput, "input/output error: " + what}; }

void RaiseIndex(long index, long low, long high) {
  RaiseRange("index " + std::to_string(index) + " outside " + std::to_string(low) + ".." + std::to_string(high));
}

FailureContext FormulaContext(int kind, long index, std::string label) {
  return FailureContext{std::move(label), kind, static_cast<int>(index), 0};
}

FailureContext PointContext(long k) {
  return FailureContext{"point " + std::to_string(k), 0, 0, static_cast<int>(k)};
}

void AddContext(Abort& failure, const FailureContext& where) {
  if (!where.label.empty()) failure.message = where.label + ": " + failure.message;
  // Kind and index move together, and only when the failure has no formula yet, so the innermost
  // formula context wins. Labels stack with the outermost in front.
  if (failure.formula == 0 && where.formula != 0) {
    failure.formula = where.formula;
    failure.formula_index = where.formula_index;
  }
  if (failure.point == 0) failure.point = where.point;
}

int16_t AddChecked16(int16_t a, long b, const char* what) {
  // The sum is computed in long, so it cannot wrap before it is checked against the int16 range.
  // For example, 32767 + 1 raises an overflow.
  long r = a + b;
  if (r > INT16_MAX || r < INT16_MIN) RaiseOverflow(std::string(what) + " exceeds 32767");
  return static_cast<int16_t>(r);
}

uint8_t NarrowTo8(long v, const char* what) {
  if (v < 0 || v > 255) RaiseRange(std::string(what) + " = " + std::to_string(v) + " does not fit 0..255");
  return static_cast<uint8_t>(v);
}

}  // namespace quellar
