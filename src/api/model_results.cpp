// Quellar_GetOutputs, Quellar_GetFree and Quellar_GetSolved: what the last
// Quellar_SolvePoints computed, point-major (zeros before the first).
#include "api/model_calls.h"

namespace quellar {
namespace {

// A negative NData counts as no points, so the loops below then run zero times.
long PointCount() { return BasicData.NData > 0 ? BasicData.NData : 0; }

// values[(k - 1) * width + (j - 1)] := field(point k)[j] for j = 1..width.
template <class Field>
void CopyOut(double* values, long width, const char* what, Field field) {
  const long nd = PointCount();
  // The whole array of nd * width values is checked before anything is written.
  RequireArray(values, nd * width, what);
  for (long k = 1; k <= nd; ++k) {
    const auto& row = field(PrimitivePoints[k]);
    for (long j = 1; j <= width; ++j) values[(k - 1) * width + (j - 1)] = static_cast<double>(row[j]);
  }
}

void GetSolved(int16_t* solved) {
  const long nd = PointCount();
  RequireArray(solved, nd, "solved flags");
  // Any non-zero Solved becomes kTrue16, so the host sees only the two flag values.
  for (long k = 1; k <= nd; ++k) solved[k - 1] = PrimitivePoints[k].Solved != 0 ? kTrue16 : kFalse16;
}

}  // namespace
}  // namespace quellar

extern "C" int Quellar_GetOutputs(double* outputs) {
  using namespace quellar;
  return PrimitiveCall("Quellar_GetOutputs", QUELLAR_ENTRY_GET_OUTPUTS, [&] {
    // Outputs take NSorties values per point from Computed. Free values below take NEspeces values
    // per point from Free.
    CopyOut(outputs, BasicData.NSorties, "outputs", [](const PrimitivePoint& p) -> const auto& { return p.Computed; });
  });
}

extern "C" int Quellar_GetFree(double* free_values) {
  using namespace quellar;
  return PrimitiveCall("Quellar_GetFree", QUELLAR_ENTRY_GET_FREE, [&] {
    CopyOut(free_values, BasicData.NEspeces, "free values", [](const PrimitivePoint& p) -> const auto& { return p.Free; });
  });
}

extern "C" int Quellar_GetSolved(int16_t* solved) {
  using namespace quellar;
  return PrimitiveCall("Quellar_GetSolved", QUELLAR_ENTRY_GET_SOLVED, [&] { GetSolved(solved); });
}
