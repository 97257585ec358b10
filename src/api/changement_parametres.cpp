// Changement_parametres: one damped Gauss-Newton iteration of the fit. The parameter step,
// limited to half of each value, the constraints, every point solved again, and the new
// values, statistics and convergence flag written back.
#include "api/blocks.h"
#include "api/entry.h"
#include "api/guard.h"
#include "api/pointfile.h"
#include "core/state.h"
#include "numeric/fit.h"
#include "numeric/solver.h"
#include "numeric/statistics.h"
#include "platform/fpenv.h"

namespace quellar {
namespace {

// Each adjustable parameter takes its limited step; returns the sum of the squared
// relative changes.
Real TakeStep(const Vector& step) {
  Real sum = 0;
  const long np = BasicData.NAjustables;
  for (long p = 1; p <= np; ++p) {
    Parameter& par = ParameterList[p];
    if (par.Adjustable == 0) continue;
    par.Value = LimitedStep(par.Value, step[p], sum);
  }
  return sum;
}

// The constraints, every ordinary point solved, the outputs of every point.
void ComputePoints(void* record) {
  Control.FitValid = ToBool16(ApplyParameterConstraints() != 0 && Control.FitValid != 0);
  PointsAfterParameterChange points;
  WriteField<int16_t>(record, QR_ALL_SOLVED, ToBool16(points.Solve() != 0));
  points.Outputs();
}

// The fit has converged when the relative changes of the step sum to less than the
// relative tolerance.
void WriteResultsBack(void* record, void* parameter_block, Real change) {
  WriteParameterValues(parameter_block, false);
  RewritePointFile(PointFileName(record));
  const Real residual = ResidualMeanSquare();
  const Real determination = DeterminationIndex();
  WriteReal(record, QR_RESIDUAL_VARIANCE, residual);
  WriteReal(record, QR_DETERMINATION, determination);
  CheckFaults("the statistics returned to the host");
  WriteField<int16_t>(record, QR_FREEDOM_FIT, Freedom(BasicData.NbPI, BasicData.AJPM));
  WriteField<int16_t>(record, QR_FREEDOM_REPLICATES, Freedom(BasicData.NbPT, BasicData.NbPI));
  WriteField<int16_t>(record, QR_CONVERGED, ToBool16(!Ge(change, Control.RelativeTolerance)));
}

// One iteration; a step that leaves Status non-zero changes nothing.
void Iterate(void* record, void* parameter_block) {
  Matrix N;
  Vector g, step;
  ParameterStep(N, g, step);
  if (Control.Status != 0) return;
  const Real change = TakeStep(step);
  ComputePoints(record);
  WriteResultsBack(record, parameter_block, change);
}

// The host asks for an iteration with the record's Iterate flag; a fit whose statistics
// cannot be computed is not iterated.
void ChangementParametres(void* record, void* parameter_block) {
  if (!ModelUsable(record, "Changement_parametres")) return;
  const bool iterate = ReadField<int16_t>(record, QR_ITERATE) != 0;
  if (iterate && Control.FitValid != 0) Iterate(record, parameter_block);
  WriteStatus(record);
}

}  // namespace
}  // namespace quellar

extern "C" int QUELLAR_CALL Changement_parametres(void* call_record, void* parameter_block) {
  using namespace quellar;
  return Guarded("Changement_parametres", QUELLAR_ENTRY_CHANGEMENT_PARAMETRES, [&] {
    RequireBlock(call_record, "CallRecord");
    RequireBlock(parameter_block, "ParameterBlock");
    ChangementParametres(call_record, parameter_block);
  });
}
