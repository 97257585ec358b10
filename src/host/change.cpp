// Changement_parametres (one damped Gauss-Newton iteration of the fit) and Calcul_final
// (the last computation of every point and the standard deviations of the parameters).
#include "host/entry.h"
#include "host/pointfile.h"
#include "host/records.h"
#include "host/replicates.h"
#include "numeric/fit.h"
#include "numeric/solver.h"
#include "platform/fpenv.h"
#include "platform/variant.h"

namespace quellar {

namespace {

// A model must have been loaded by a completed Calcul_initial before it is iterated or
// finished. Returns false when the model's formulas are not all compiled (a formula
// error): the caller then only reports Status.
bool ModelUsable(void* call_record, const char* entry) {
  // This is an aborting range error: without a completed Calcul_initial the tables may hold no
  // model, or one only partly copied.
  if (!ModelLoaded)
    RaiseRange(std::string("no model: ") + entry +
               " needs a completed Calcul_initial (none yet, or the last one failed)");
  // The model is loaded but a formula failed, so only Status reaches the host and the rest of its
  // record keeps its earlier values.
  if (!ModelReady) {
    WriteField<int16_t>(call_record, QR_STATUS, Control.Status);
    return false;
  }
  return true;
}

Text PointFileName(void* call_record) { return VariantText(SlotAt(call_record, QR_FILE_NAME)); }

// Writes the Adjustable flag at stride 2 and the value at stride 8 for each parameter. SD is
// written only when asked and only for adjustable parameters, so the other SD slots keep what the
// host put there.
void EchoParameters(void* parameter_block, bool with_sd) {
  const long np = BasicData.NAjustables;
  for (long p = 1; p <= np; ++p) {
    const Parameter& par = ParameterList[p];
    const size_t i = static_cast<size_t>(p - 1);
    WriteField<int16_t>(parameter_block, QP_ADJUSTABLE + 2 * i, par.Adjustable);
    WriteReal(parameter_block, QP_VALUE + 8 * i, par.Value);
    if (with_sd && par.Adjustable != 0)
      WriteReal(parameter_block, QP_SD + 8 * i, par.SD);
  }
  CheckFaults("the parameter values returned to the host");
}

// Degrees of freedom are a - b - 1, never negative: 10 and 3 give 6, while 3 and 3 give 0.
int16_t Freedom(long a, long b) {
  const long f = a - b - 1;
  return static_cast<int16_t>(f > 0 ? f : 0);
}

}  // namespace

void ParameterChangeBody(void* call_record, void* parameter_block) {
  if (!ModelUsable(call_record, "Changement_parametres")) return;
  const bool iterate = ReadField<int16_t>(call_record, QR_ITERATE) != 0;
  // A step is taken only when the host asks for one and the fit is well posed; otherwise the call
  // just reports Status.
  if (iterate && Control.FitValid != 0) {
    Real sum = 0;
    Matrix N;
    Vector g, step;
    ParameterStep(N, g, step);
    // If ParameterStep added to Status, the parameters and the host's record are left untouched.
    if (Control.Status == 0) {
      const long np = BasicData.NAjustables;
      for (long p = 1; p <= np; ++p) {
        Parameter& par = ParameterList[p];
        if (par.Adjustable == 0) continue;
        // LimitedStep also adds into sum, which decides convergence below.
        par.Value = LimitedStep(par.Value, step[p], sum);
      }
      // Once false, FitValid stays false whatever the constraints return.
      Control.FitValid = ToBool16(ApplyParameterConstraints() != 0 && Control.FitValid != 0);
      WriteField<int16_t>(call_record, QR_ALL_SOLVED, ToBool16(SolveAllPoints() != 0));
      const long nd = BasicData.NData;
      const long no = BasicData.NSorties;
      for (long k = 1; k <= nd; ++k) {
        DataPoint& point = Points[k];
        // Outputs are computed only after every point was solved with the new parameter values.
        for (long o = 1; o <= no; ++o) point.Computed[o] = EvaluateOutput(point, o);
      }
      EchoParameters(parameter_block, false);
      RewritePointFile(PointFileName(call_record));
      const Real residual = ResidualMeanSquare();
      const Real determination = DeterminationIndex();
      WriteReal(call_record, QR_RESIDUAL_VARIANCE, residual);
      WriteReal(call_record, QR_DETERMINATION, determination);
      CheckFaults("the statistics returned to the host");
      WriteField<int16_t>(call_record, QR_FREEDOM_FIT, Freedom(BasicData.NbPI, BasicData.AJPM));
      WriteField<int16_t>(call_record, QR_FREEDOM_REPLICATES, Freedom(BasicData.NbPT, BasicData.NbPI));
      // The fit counts as converged unless sum reached RelativeTolerance.
      WriteField<int16_t>(call_record, QR_CONVERGED,
                          ToBool16(!Ge(sum, Control.RelativeTolerance)));
    }
  }
  WriteField<int16_t>(call_record, QR_STATUS, Control.Status);
}

void FinalBody(void* call_record, void* parameter_block) {
  if (!ModelUsable(call_record, "Calcul_final")) return;
  // This value is overwritten below by the points' own Solved flags.
  WriteField<int16_t>(call_record, QR_ALL_SOLVED, ToBool16(ComputeAllPoints() != 0));
  RewritePointFile(PointFileName(call_record));
  bool all = true;
  const long nd = BasicData.NData;
  for (long k = 1; k <= nd; ++k) all = all && Points[k].Solved != 0;
  WriteField<int16_t>(call_record, QR_ALL_SOLVED, ToBool16(all));
  // Deviations are computed only when the host's record says the last iteration converged, and
  // they use the residual variance that iteration wrote there.
  if (ReadField<int16_t>(call_record, QR_CONVERGED) != 0)
    ParameterDeviations(ReadReal(call_record, QR_RESIDUAL_VARIANCE));
  EchoParameters(parameter_block, true);
  WriteField<int16_t>(call_record, QR_STATUS, Control.Status);
}

}  // namespace quellar
