// Calcul_final: every point computed once more and, when the fit has converged, the
// standard deviations of the adjustable parameters.
#include "api/blocks.h"
#include "api/entry.h"
#include "api/guard.h"
#include "api/pointfile.h"
#include "core/state.h"
#include "numeric/fit.h"
#include "numeric/solver.h"

namespace quellar {
namespace {

// Every point computed and the point file rewritten. The record's AllSolved says at the
// end whether every point, of whatever kind, is solved.
void ComputePoints(void* record) {
  WriteField<int16_t>(record, QR_ALL_SOLVED, ToBool16(ComputeAllPoints() != 0));
  RewritePointFile(PointFileName(record));
  bool all = true;
  const long nd = BasicData.NData;
  for (long k = 1; k <= nd; ++k) all = all && Points[k].Solved != 0;
  WriteField<int16_t>(record, QR_ALL_SOLVED, ToBool16(all));
}

// The host says in the record's Converged flag whether the fit has converged, and gives the
// residual variance that the deviations are computed from.
void CalculFinal(void* record, void* parameter_block) {
  if (!ModelUsable(record, "Calcul_final")) return;
  ComputePoints(record);
  if (ReadField<int16_t>(record, QR_CONVERGED) != 0) ParameterDeviations(ReadReal(record, QR_RESIDUAL_VARIANCE));
  WriteParameterValues(parameter_block, true);
  WriteStatus(record);
}

}  // namespace
}  // namespace quellar

extern "C" int QUELLAR_CALL Calcul_final(void* call_record, void* parameter_block) {
  using namespace quellar;
  return Guarded("Calcul_final", QUELLAR_ENTRY_CALCUL_FINAL, [&] {
    RequireBlock(call_record, "CallRecord");
    RequireBlock(parameter_block, "ParameterBlock");
    CalculFinal(call_record, parameter_block);
  });
}
