// Quellar_SetParameters and Quellar_GetParameters: the primitives' parameter values.
#include "api/model_calls.h"
#include "numeric/primitives.h"

#include <cmath>
#include <string>

namespace quellar {
namespace {

// The host's values, each a finite number, then the model's ties and maxima.
void SetParameters(const double* values, int32_t count) {
  // The count and the array are checked before any value is read, so a wrong count fails before
  // anything is copied.
  const long na = BasicData.NAjustables;
  RequireCount(count, na, "parameter");
  RequireArray(values, na, "parameter values");
  Real v[kMaxParameters];
  // Every value is checked before SetPrimitiveValues runs, and v is local, so one non-finite value
  // throws a range error and no parameter changes. For example, {1.0, NaN} raises on parameter 2.
  for (long p = 1; p <= na; ++p) {
    if (!std::isfinite(values[p - 1]))
      RaiseRange("the value of parameter " + std::to_string(p) + " is not a finite number");
    v[p - 1] = static_cast<Real>(values[p - 1]);
  }
  SetPrimitiveValues(v);
}

void GetParameters(double* values, int32_t count) {
  const long na = BasicData.NAjustables;
  RequireCount(count, na, "parameter");
  RequireArray(values, na, "parameter values");
  // Parameters are numbered 1..NAjustables in Primitives.Values, so parameter p goes to the host's
  // 0-based slot p - 1.
  for (long p = 1; p <= na; ++p) values[p - 1] = static_cast<double>(Primitives.Values[p]);
}

}  // namespace
}  // namespace quellar

extern "C" int Quellar_SetParameters(const double* values, int32_t count) {
  using namespace quellar;
  return PrimitiveCall("Quellar_SetParameters", QUELLAR_ENTRY_SET_PARAMETERS, [&] { SetParameters(values, count); });
}

extern "C" int Quellar_GetParameters(double* values, int32_t count) {
  using namespace quellar;
  return PrimitiveCall("Quellar_GetParameters", QUELLAR_ENTRY_GET_PARAMETERS, [&] { GetParameters(values, count); });
}
