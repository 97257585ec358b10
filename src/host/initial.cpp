// Calcul_initial: copies the model description from the host's blocks into the model
// tables, reads the point file, prepares and compiles the formulas, computes every point
// and returns the prepared texts, the echoed values and the first statistics.
#include "host/entry.h"

#include "host/failure.h"
#include "host/model.h"
#include "host/pointfile.h"
#include "host/records.h"
#include "host/initial_model.h"
#include "platform/variant.h"
#include "symbolic/compil.h"

#include <string>

namespace quellar {
namespace {

// Text of a host slot; a slot that holds no text names itself in the range error.
Text SlotText(const Variant* slot, const std::string& name) {
  try {
    return VariantText(slot);
  } catch (Abort& a) {
    size_t after_kind = a.message.find(": ");
    a.message.insert(after_kind == std::string::npos ? 0 : after_kind + 2, name + ": ");
    throw;
  }
}

[[noreturn]] void RaiseCount(const char* field, long value, long limit) {
  RaiseRange(std::string(field) + " = " + std::to_string(value) + " exceeds " + std::to_string(limit));
}

std::string Indexed(const char* field, long i) { return std::string(field) + "[" + std::to_string(i) + "]"; }

size_t At16(long base, long i) { return static_cast<size_t>(base + 16 * (i - 1)); }
size_t At8(long base, long i) { return static_cast<size_t>(base + 8 * (i - 1)); }
size_t At2(long base, long i) { return static_cast<size_t>(base + 2 * (i - 1)); }

}  // namespace

void InitialBody(Variant* model_slot, void* call_record, Variant* species_block, void* parameter_block) {
  // The formulas of the model that this call replaces are released first.
  ReleaseModelFormulas();

  // step 1: the model text
  ModelText = SlotText(model_slot, "ModelSlot");

  // step 2: the counts; the three 8-bit counts are checked on narrowing
  BasicData.NEspeces = ReadField<int16_t>(call_record, QR_NESPECES);
  BasicData.NParametres = NarrowTo8(ReadField<int16_t>(call_record, QR_NPARAMETRES), "NParametres");
  BasicData.NData = ReadField<int16_t>(call_record, QR_NDATA);
  BasicData.NAjustables = NarrowTo8(ReadField<int16_t>(call_record, QR_NAJUSTABLES), "NAjustables");
  BasicData.NSorties = NarrowTo8(ReadField<int16_t>(call_record, QR_NSORTIES), "NSorties");

  // step 3: outputs. Each count is checked before the host's block is read at its index.
  for (long o = 1; o <= BasicData.NSorties; ++o) {
    if (o > kMaxOutputs) RaiseCount("NSorties", BasicData.NSorties, kMaxOutputs);
    BasicData.NUplets[o] = NarrowTo8(ReadField<int16_t>(call_record, At2(QR_NUPLETS, o)), Indexed("NUplets", o).c_str());
    BasicData.Res[o] = NewCompil();
    BasicData.Result[o] = SlotText(SlotAt(call_record, At16(QR_OUTPUT_TEXT, o)), Indexed("OutputText", o));
  }

  // step 4: species
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    if (s > kMaxSpecies) RaiseCount("NEspeces", BasicData.NEspeces, kMaxSpecies);
    Species& species = SpeciesList[s];
    species.Maximum = SlotText(&species_block[s - 1], "species " + std::to_string(s) + " MaximumText");
    species.Max = species.Maximum.empty() ? nullptr : NewCompil();
    species.Total = SlotText(&species_block[11 + s], "species " + std::to_string(s) + " TotalText");
    species.Tot = NewCompil();
    species.Der = NewCompil();
    species.FDer = NewCompil();
  }

  // step 5: parameters
  for (long p = 1; p <= BasicData.NAjustables; ++p) {
    if (p > kMaxParameters) RaiseCount("NAjustables", BasicData.NAjustables, kMaxParameters);
    Parameter& parameter = ParameterList[p];
    parameter.Maximum = SlotText(SlotAt(parameter_block, At16(QP_MAXIMUM_TEXT, p)), Indexed("MaximumText", p));
    parameter.Equal_to = SlotText(SlotAt(parameter_block, At16(QP_EQUAL_TEXT, p)), Indexed("EqualText", p));
    parameter.Max = parameter.Maximum.empty() ? nullptr : NewCompil();
    parameter.Condition = parameter.Equal_to.empty() ? nullptr : NewCompil();
    parameter.Value = ReadReal(parameter_block, At8(QP_VALUE, p));
    parameter.Adjustable = ReadField<Bool16>(parameter_block, At2(QP_ADJUSTABLE, p));
  }

  // step 6: the data points
  ReadPointFile(SlotText(SlotAt(call_record, QR_FILE_NAME), "FileName"));

  // step 7: settings
  Control.Status = 0;
  Control.WeightExponent = ReadReal(call_record, QR_WEIGHT_EXPONENT);
  Control.SolveTolerance = ReadReal(call_record, QR_SOLVE_TOLERANCE);
  Control.Damping = ReadReal(call_record, QR_DAMPING);
  Control.RelativeTolerance = ReadReal(call_record, QR_RELATIVE_TOLERANCE);

  // steps 8 to 23: formulas, fit set-up, first computation and results
  ModelReady = InitialiseModel(model_slot, call_record, species_block, parameter_block);

  // step 24: the error word into the host's record, always
  WriteField<int16_t>(call_record, QR_STATUS, Control.Status);
}

}  // namespace quellar
