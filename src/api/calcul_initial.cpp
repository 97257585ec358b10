// Calcul_initial: a new model. Copies the model description from the host's blocks into
// the model tables, reads the point file, prepares and compiles every formula, sets up the
// fit, computes every point and writes the results back: the prepared texts, the values of
// the parameters, the point file and the first statistics.
#include "api/blocks.h"
#include "api/entry.h"
#include "api/guard.h"
#include "api/pointfile.h"
#include "core/failure.h"
#include "core/state.h"
#include "numeric/primitives.h"
#include "numeric/solver.h"
#include "numeric/statistics.h"
#include "platform/fpenv.h"
#include "platform/variant.h"
#include "symbolic/compil.h"

#include <cmath>
#include <string>

namespace quellar {
namespace {

struct Blocks {
  Variant* model_slot;
  void* call_record;
  Variant* species_block;
  void* parameter_block;
};

// ---- copy the blocks in -------------------------------------------------------------

// Text of a host slot; a failure names the slot.
Text SlotText(const Variant* slot, const std::string& name) {
  return WithContext({name}, [&] { return VariantText(slot); });
}

[[noreturn]] void RaiseCount(const char* field, long value, long limit) {
  RaiseRange(std::string(field) + " = " + std::to_string(value) + " exceeds " + std::to_string(limit));
}

std::string Indexed(const char* field, long i) { return std::string(field) + "[" + std::to_string(i) + "]"; }

// A value that is not a finite number has no meaning as a setting, a parameter value, a
// condition, a datum or an observation: it would run through every computation as a NaN
// and come back as the statistics of a completed call. The range error names the field.
Real Finite(Real v, const std::string& field) {
  if (!std::isfinite(v)) RaiseRange(field + " is " + (IsNaN(v) ? "not a number" : "infinite"));
  return v;
}

// The counts; the three 8-bit counts are checked on narrowing.
void CopyCounts(const void* record) {
  BasicData.NEspeces = ReadField<int16_t>(record, QR_NESPECES);
  BasicData.NParametres = NarrowTo8(ReadField<int16_t>(record, QR_NPARAMETRES), "NParametres");
  BasicData.NData = ReadField<int16_t>(record, QR_NDATA);
  BasicData.NAjustables = NarrowTo8(ReadField<int16_t>(record, QR_NAJUSTABLES), "NAjustables");
  BasicData.NSorties = NarrowTo8(ReadField<int16_t>(record, QR_NSORTIES), "NSorties");
}

// In the three copies below, each count is checked before the host's block is read at
// its index, and every formula gets its compiled-formula block (an optional formula only
// when it is given).
void CopyOutputs(void* record) {
  for (long o = 1; o <= BasicData.NSorties; ++o) {
    if (o > kMaxOutputs) RaiseCount("NSorties", BasicData.NSorties, kMaxOutputs);
    BasicData.NUplets[o] = NarrowTo8(ReadField<int16_t>(record, QR_NUPLETS_AT(o)), Indexed("NUplets", o).c_str());
    BasicData.Res[o] = NewCompil();
    BasicData.Result[o] = SlotText(SlotAt(record, QR_OUTPUT_TEXT_AT(o)), Indexed("OutputText", o));
  }
}

void CopySpecies(Variant* species_block) {
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    if (s > kMaxSpecies) RaiseCount("NEspeces", BasicData.NEspeces, kMaxSpecies);
    Species& species = SpeciesList[s];
    const std::string name = "species " + std::to_string(s);
    species.Maximum = SlotText(&species_block[QS_MAXIMUM_SLOT(s)], name + " MaximumText");
    species.Max = species.Maximum.empty() ? nullptr : NewCompil();
    species.Total = SlotText(&species_block[QS_TOTAL_SLOT(s)], name + " TotalText");
    species.Tot = NewCompil();
    species.Der = NewCompil();
    species.FDer = NewCompil();
  }
}

void CopyParameters(void* parameter_block) {
  for (long p = 1; p <= BasicData.NAjustables; ++p) {
    if (p > kMaxParameters) RaiseCount("NAjustables", BasicData.NAjustables, kMaxParameters);
    Parameter& parameter = ParameterList[p];
    parameter.Maximum = SlotText(SlotAt(parameter_block, QP_MAXIMUM_TEXT_AT(p)), Indexed("MaximumText", p));
    parameter.Equal_to = SlotText(SlotAt(parameter_block, QP_EQUAL_TEXT_AT(p)), Indexed("EqualText", p));
    parameter.Max = parameter.Maximum.empty() ? nullptr : NewCompil();
    parameter.Condition = parameter.Equal_to.empty() ? nullptr : NewCompil();
    parameter.Value = Finite(ReadReal(parameter_block, QP_VALUE_AT(p)), Indexed("Value", p));
    parameter.Adjustable = ReadField<Bool16>(parameter_block, QP_ADJUSTABLE_AT(p));
  }
}

void CopyBlocksIn(const Blocks& b) {
  ModelText = SlotText(b.model_slot, "ModelSlot");
  CopyCounts(b.call_record);
  CopyOutputs(b.call_record);
  CopySpecies(b.species_block);
  CopyParameters(b.parameter_block);
}

// The numerical settings, and a clear error word.
void CopySettingsIn(const void* record) {
  Control.Status = 0;
  Control.WeightExponent = Finite(ReadReal(record, QR_WEIGHT_EXPONENT), "WeightExponent");
  Control.SolveTolerance = Finite(ReadReal(record, QR_SOLVE_TOLERANCE), "SolveTolerance");
  Control.Damping = Finite(ReadReal(record, QR_DAMPING), "Damping");
  Control.RelativeTolerance = Finite(ReadReal(record, QR_RELATIVE_TOLERANCE), "RelativeTolerance");
}

// ---- check the points ---------------------------------------------------------------------

// Every value of a point that the model reads must be a finite number. The datum that a
// species-datum point searches is the exception: the search overwrites it, and the point
// file may hold anything there.
void CheckPointValues(long k) {
  const DataPoint& point = Points[k];
  for (long n = 1; n <= BasicData.NParametres; ++n) Finite(point.Conditions[n], "condition P" + std::to_string(n));
  const long searched = DatumSpecies(point.Use);
  for (long s = 1; s <= BasicData.NEspeces; ++s)
    if (s != searched) Finite(point.Data[s], "datum D" + std::to_string(s));
  for (long o = 1; o <= BasicData.NSorties; ++o)
    for (long r = 1; r <= point.ReplicateCount[o]; ++r)
      Finite(point.Replicate[o][r], "observation " + std::to_string(r) + " of output " + std::to_string(o));
}

void CheckPoints() {
  for (long k = 1; k <= BasicData.NData; ++k) WithContext(PointContext(k), [&] { CheckPointValues(k); });
}

// ---- set up the fit ---------------------------------------------------------------------

// The adjustable parameters, the replicate means and the weights; the constraints are
// applied in every case. The fit statistics can be computed when there are observations,
// an adjustable parameter and more (point, output) pairs than adjustable parameters.
void SetUpFit() {
  long adjustable = 0;
  for (long p = 1; p <= BasicData.NAjustables; ++p)
    if (ParameterList[p].Adjustable != 0) ++adjustable;
  BasicData.AJPM = static_cast<uint8_t>(adjustable);

  bool fitValid = ReplicateMeans() != 0;
  if (BasicData.NbPI > 0) {
    ComputeWeights();
    fitValid = fitValid && BasicData.AJPM > 0 && BasicData.AJPM < BasicData.NbPI;
  } else {
    fitValid = false;
  }
  fitValid = (ApplyParameterConstraints() != 0) && fitValid;
  Control.FitValid = ToBool16(fitValid);
}

// ---- compute the points -----------------------------------------------------------------

void ComputePoints(void* record) { WriteField<int16_t>(record, QR_ALL_SOLVED, ComputeAllPoints()); }

// ---- write the results back -------------------------------------------------------------

void WriteSpeciesTexts(Variant* species_block) {
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    StoreVariantText(&species_block[QS_TOTAL_SLOT(s)], SpeciesList[s].Total);
    StoreVariantText(&species_block[QS_MAXIMUM_SLOT(s)], SpeciesList[s].Maximum);
    StoreVariantText(&species_block[QS_DERIVATIVE_SLOT(s)], SpeciesList[s].Derivative);
  }
}

void WriteParameters(void* parameter_block) {
  for (long p = 1; p <= BasicData.NAjustables; ++p) {
    const Parameter& par = ParameterList[p];
    StoreVariantText(SlotAt(parameter_block, QP_MAXIMUM_TEXT_AT(p)), par.Maximum);
    StoreVariantText(SlotAt(parameter_block, QP_EQUAL_TEXT_AT(p)), par.Equal_to);
    WriteReal(parameter_block, QP_VALUE_AT(p), par.Value);
    WriteField<int16_t>(parameter_block, QP_ADJUSTABLE_AT(p), par.Adjustable);
  }
  CheckFaults("the parameter values returned to the host");
}

void WriteOutputTexts(void* record) {
  for (long o = 1; o <= BasicData.NSorties; ++o)
    StoreVariantText(SlotAt(record, QR_OUTPUT_TEXT_AT(o)), BasicData.Result[o]);
}

// The first statistics when the fit is well posed, zeros otherwise.
void WriteFirstStatistics(void* record) {
  WriteField<int16_t>(record, QR_CONVERGED, kFalse16);
  if (Control.FitValid != 0) {
    const Real pure = PureErrorMeanSquare();
    const Real residual = ResidualMeanSquare();
    const Real determination = DeterminationIndex();
    WriteReal(record, QR_PURE_ERROR_VARIANCE, pure);
    WriteReal(record, QR_RESIDUAL_VARIANCE, residual);
    WriteReal(record, QR_DETERMINATION, determination);
    CheckFaults("the fit statistics");
    WriteField<int16_t>(record, QR_FREEDOM_FIT, Freedom(BasicData.NbPI, BasicData.AJPM));
    WriteField<int16_t>(record, QR_FREEDOM_REPLICATES, Freedom(BasicData.NbPT, BasicData.NbPI));
  } else {
    for (long offset : {QR_PURE_ERROR_VARIANCE, QR_RESIDUAL_VARIANCE, QR_DETERMINATION})
      WriteField<double>(record, offset, 0.0);
    WriteField<int16_t>(record, QR_FREEDOM_FIT, 0);
    WriteField<int16_t>(record, QR_FREEDOM_REPLICATES, 0);
  }
}

// The point file is rewritten after the texts of the species and the parameters and
// before those of the outputs.
void WriteResultsBack(const Blocks& b) {
  WriteSpeciesTexts(b.species_block);
  WriteParameters(b.parameter_block);
  RewritePointFile(PointFileName(b.call_record));
  WriteOutputTexts(b.call_record);
  WriteFirstStatistics(b.call_record);
}

// ---- the entry point ----------------------------------------------------------------------

// A new model starts from what a freshly loaded library has: the formulas of the model it
// replaces are released, and with them go the constants they pooled and the values the
// cells held, so that nothing of an earlier model shows in this one's texts or results.
void StartNewModel() {
  ReleaseModelFormulas();
  ResetConstantPool();
  Cells = ValueCells{};
}

void CalculInitial(const Blocks& b) {
  StartNewModel();
  CopyBlocksIn(b);
  ReadPointFile(SlotText(SlotAt(b.call_record, QR_FILE_NAME), "FileName"));
  CheckPoints();
  KeepPointsAsRead();  // for the model primitives, before anything rounds or searches the data
  CopySettingsIn(b.call_record);
  const bool ready = PrepareFormulas(b.model_slot);
  if (ready) {
    SetUpFit();
    StartPrimitives();
    ComputePoints(b.call_record);
    SeedPrimitiveStarts();
    WriteResultsBack(b);
  }
  ModelReady = ready;
  WriteStatus(b.call_record);  // always, also after a formula error
}

}  // namespace
}  // namespace quellar

extern "C" int QUELLAR_CALL Calcul_initial(Variant* model_slot, void* call_record, Variant* species_block,
                              void* parameter_block) {
  using namespace quellar;
  const int code = Guarded("Calcul_initial", QUELLAR_ENTRY_CALCUL_INITIAL, [&] {
    // Whatever makes this call fail, the model before it is over.
    ModelLoaded = false;
    ModelReady = false;
    RequireBlock(model_slot, "ModelSlot");
    RequireBlock(call_record, "CallRecord");
    RequireBlock(species_block, "SpeciesBlock");
    RequireBlock(parameter_block, "ParameterBlock");
    CalculInitial(Blocks{model_slot, call_record, species_block, parameter_block});
    ModelLoaded = true;
  });
  if (code != 0) ReleasePointFile();  // no model holds the file
  return code;
}
