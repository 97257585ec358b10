// Quellar_SolvePoints and Quellar_TrySolvePoints: every point solved at the primitives'
// parameter values.
#include "api/model_calls.h"
#include "numeric/primitives.h"


namespace quellar {
namespace {

// The thread count is checked first. solved is optional: when it is given, it receives the count
// that SolvePrimitivePoints returns, narrowed to 32 bits.
void SolvePoints(int32_t threads, int32_t* solved) {
  RequireThreads(threads);
  const long n = SolvePrimitivePoints(threads);
  if (solved != nullptr) *solved = static_cast<int32_t>(n);
}

void TrySolvePoints(int32_t threads, const int16_t* needed, int32_t* solved) {
  RequireThreads(threads);
  // needed holds one 16-bit flag per data point, NData of them, and is checked before solving
  // starts.
  RequireArray(needed, BasicData.NData, "needed points");
  const long n = TrySolvePrimitivePoints(threads, needed);
  if (solved != nullptr) *solved = static_cast<int32_t>(n);
}

}  // namespace
}  // namespace quellar

extern "C" int Quellar_SolvePoints(int32_t threads, int32_t* solved) {
  using namespace quellar;
  return PrimitiveCall("Quellar_SolvePoints", QUELLAR_ENTRY_SOLVE_POINTS, [&] { SolvePoints(threads, solved); });
}

extern "C" int Quellar_TrySolvePoints(int32_t threads, const int16_t* needed, int32_t* solved) {
  using namespace quellar;
  return PrimitiveCall("Quellar_TrySolvePoints", QUELLAR_ENTRY_TRY_SOLVE_POINTS,
                       [&] { TrySolvePoints(threads, needed, solved); });
}
