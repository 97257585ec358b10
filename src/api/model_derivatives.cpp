// Quellar_OutputDerivatives: the derivatives of every output at every point by every
// parameter at the last solve.
#include "api/model_calls.h"
#include "numeric/primitives.h"


namespace quellar {
namespace {

void OutputDerivatives(int32_t threads, double* derivatives) {
  RequireThreads(threads);
  const long nd = BasicData.NData > 0 ? BasicData.NData : 0;
  RequireArray(derivatives, nd * BasicData.NSorties * BasicData.NAjustables, "derivatives");
  PrimitiveDerivatives(threads, derivatives);
}

}  // namespace
}  // namespace quellar

extern "C" int Quellar_OutputDerivatives(int32_t threads, double* derivatives) {
  using namespace quellar;
  return PrimitiveCall("Quellar_OutputDerivatives", QUELLAR_ENTRY_OUTPUT_DERIVATIVES,
                       [&] { OutputDerivatives(threads, derivatives); });
}
