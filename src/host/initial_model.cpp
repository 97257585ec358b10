// The model half of Calcul_initial: preparation, differentiation and compilation of every
// formula, the fit set-up, the first computation of every point and the results that go
// back to the host. The copying of the host's blocks and the reading of the point file
// come first (initial.cpp); this file takes over from there.
#include "host/initial_model.h"

#include "quellar.h"

#include "host/entry.h"
#include "host/model.h"
#include "host/pointfile.h"
#include "host/records.h"
#include "host/replicates.h"
#include "numeric/solver.h"
#include "platform/fpenv.h"
#include "platform/variant.h"
#include "symbolic/compil.h"
#include "symbolic/differentiate.h"
#include "symbolic/formula.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include <algorithm>
#include <string>

namespace quellar {
namespace {

// Name of the free variable of species s: "F" followed by the character of code 96 + s.
Text FreeName(long s) { return Text{u'F', static_cast<char16_t>(96 + s)}; }

bool Ok() { return Control.Status == 0; }

// A formula step that aborts names the formula in the host's failure message.
template <class F>
void Step(int kind, long index, const std::string& what, const Text& text, F&& body) {
  InFormula(kind, index, what + " \"" + ToUtf8(text) + "\": ", body);
}

// Prepare, simplify, compile and display one formula of the user form, each step only
// while Status is 0.
void PrepareCompileDisplay(Text& text, CompilPtr block) {
  PrepareFormula(text, Control.Status);
  if (Ok()) {
    Simplify(text);
    CompileFormula(text, block, Control.Status);
  }
  if (Ok()) DisplayFormula(text);
}

// Steps 8 to 14: every formula of the model. Returns false when a formula left Status
// non-zero (the call then reports Status only).
bool PrepareFormulas(Variant* model_slot) {
  // Step 8: the model text.
  Step(QUELLAR_FORMULA_MODEL, 0, "model text", ModelText, [] { PrepareFormula(ModelText, Control.Status); });
  if (!Ok()) return false;
  // Step 9.
  Step(QUELLAR_FORMULA_MODEL, 0, "model text", ModelText, [] { Simplify(ModelText); });

  // Step 10: per species, the derivative of the model text, its product with the free
  // variable, the second derivatives, the maximum and the total.
  for (long s = 1; s <= BasicData.NEspeces && Ok(); ++s) {
    Species& sp = SpeciesList[s];
    const Text V = FreeName(s);
    Step(QUELLAR_FORMULA_DERIVATIVE, s, "derivative of the model text by " + ToUtf8(V), ModelText, [&] {
      sp.Derivative = Differentiate(ModelText, V, Control.Status);
      if (Ok()) Simplify(sp.Derivative);
      if (Ok()) {
        sp.FDerivative = MultiplyTerms(sp.Derivative, V);
        Simplify(sp.FDerivative);
      }
      if (Ok()) {
        CompileFormula(sp.Derivative, sp.Der, Control.Status);
        if (Ok()) CompileFormula(sp.FDerivative, sp.FDer, Control.Status);
      }
      for (long t = 1; t <= BasicData.NEspeces && Ok(); ++t) {
        Text& sd = sp.SDerivative[t];
        sd = Differentiate(sp.FDerivative, FreeName(t), Control.Status);
        if (Ok() && !sd.empty()) {
          Simplify(sd);
          sp.SDer[t] = NewCompil();
          CompileFormula(sd, sp.SDer[t], Control.Status);
        } else {
          sp.SDer[t] = nullptr;
        }
      }
      if (Ok()) {
        DisplayFormula(sp.Derivative);
        DisplayFormula(sp.FDerivative);
      }
    });
    if (Ok() && sp.Max != nullptr)
      Step(QUELLAR_FORMULA_SPECIES_MAXIMUM, s, "maximum of species " + std::to_string(s), sp.Maximum, [&] { PrepareCompileDisplay(sp.Maximum, sp.Max); });
    if (Ok())
      Step(QUELLAR_FORMULA_SPECIES_TOTAL, s, "total of species " + std::to_string(s), sp.Total, [&] { PrepareCompileDisplay(sp.Total, sp.Tot); });
  }

  // Step 11: the model text was prepared, so its display form goes back whatever Status is.
  DisplayFormula(ModelText);
  StoreVariantText(model_slot, ModelText);

  // Step 12: per parameter, the maximum (evaluated once) and the tie.
  for (long p = 1; p <= BasicData.NAjustables && Ok(); ++p) {
    Parameter& par = ParameterList[p];
    if (par.Max != nullptr) {
      Step(QUELLAR_FORMULA_PARAMETER_MAXIMUM, p, "maximum of parameter " + std::to_string(p), par.Maximum, [&] {
        PrepareCompileDisplay(par.Maximum, par.Max);
        if (Ok()) {
          par.MaxValue = EvaluateCompil(par.Max);
          CheckFaults("the evaluation of the maximum");
        }
      });
    }
    if (Ok() && par.Condition != nullptr)
      Step(QUELLAR_FORMULA_PARAMETER_EQUAL_TO, p, "tie of parameter " + std::to_string(p), par.Equal_to,
           [&] { PrepareCompileDisplay(par.Equal_to, par.Condition); });
  }

  // Step 13: the outputs.
  for (long o = 1; o <= BasicData.NSorties && Ok(); ++o)
    Step(QUELLAR_FORMULA_OUTPUT, o, "output formula " + std::to_string(o), BasicData.Result[o],
         [&] { PrepareCompileDisplay(BasicData.Result[o], BasicData.Res[o]); });

  // Step 14.
  return Ok();
}

}  // namespace

bool InitialiseModel(Variant* model_slot, void* call_record, Variant* species_block, void* parameter_block) {
  if (!PrepareFormulas(model_slot)) return false;  // formula errors: Status only (step 24)

  // Step 15.
  long ajpm = 0;
  for (long p = 1; p <= BasicData.NAjustables; ++p)
    if (ParameterList[p].Adjustable != 0) ++ajpm;
  BasicData.AJPM = static_cast<uint8_t>(ajpm);

  // Steps 16 and 17: means, counters and weights; the fit needs observations to spare.
  bool fitValid = ReplicateMeans() != 0;
  if (BasicData.NbPI > 0) {
    ComputeWeights();
    fitValid = fitValid && BasicData.AJPM > 0 && BasicData.AJPM < BasicData.NbPI;
  } else {
    fitValid = false;
  }
  // Step 18: the constraints are applied in every case.
  fitValid = (ApplyParameterConstraints() != 0) && fitValid;
  Control.FitValid = ToBool16(fitValid);
  // Step 19.
  WriteField<int16_t>(call_record, QR_ALL_SOLVED, ComputeAllPoints());

  // Step 20: display forms of the species' formulas.
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    StoreVariantText(&species_block[11 + s], SpeciesList[s].Total);
    StoreVariantText(&species_block[s - 1], SpeciesList[s].Maximum);
    StoreVariantText(&species_block[23 + s], SpeciesList[s].Derivative);
  }
  // Step 21: parameters.
  for (long p = 1; p <= BasicData.NAjustables; ++p) {
    const Parameter& par = ParameterList[p];
    StoreVariantText(SlotAt(parameter_block, QP_MAXIMUM_TEXT + 16 * static_cast<size_t>(p - 1)), par.Maximum);
    StoreVariantText(SlotAt(parameter_block, QP_EQUAL_TEXT + 16 * static_cast<size_t>(p - 1)), par.Equal_to);
    WriteReal(parameter_block, QP_VALUE + 8 * static_cast<size_t>(p - 1), par.Value);
    WriteField<int16_t>(parameter_block, QP_ADJUSTABLE + 2 * static_cast<size_t>(p - 1), par.Adjustable);
  }
  CheckFaults("the parameter values returned to the host");
  // Step 22: the point file, then the output texts.
  RewritePointFile(VariantText(SlotAt(call_record, QR_FILE_NAME)));
  for (long o = 1; o <= BasicData.NSorties; ++o)
    StoreVariantText(SlotAt(call_record, QR_OUTPUT_TEXT + 16 * static_cast<size_t>(o - 1)), BasicData.Result[o]);

  // Step 23: first statistics, when the fit is well posed.
  WriteField<int16_t>(call_record, QR_CONVERGED, kFalse16);
  if (Control.FitValid != 0) {
    Real pure = PureErrorMeanSquare();
    Real residual = ResidualMeanSquare();
    Real determination = DeterminationIndex();
    WriteReal(call_record, QR_PURE_ERROR_VARIANCE, pure);
    WriteReal(call_record, QR_RESIDUAL_VARIANCE, residual);
    WriteReal(call_record, QR_DETERMINATION, determination);
    CheckFaults("the fit statistics");
    WriteField<int16_t>(call_record, QR_FREEDOM_FIT,
                        static_cast<int16_t>(std::max(BasicData.NbPI - BasicData.AJPM - 1, 0)));
    WriteField<int16_t>(call_record, QR_FREEDOM_REPLICATES,
                        static_cast<int16_t>(std::max(BasicData.NbPT - BasicData.NbPI - 1, 0)));
  } else {
    for (size_t off : {QR_PURE_ERROR_VARIANCE, QR_RESIDUAL_VARIANCE, QR_DETERMINATION})
      WriteField<double>(call_record, off, 0.0);
    WriteField<int16_t>(call_record, QR_FREEDOM_FIT, 0);
    WriteField<int16_t>(call_record, QR_FREEDOM_REPLICATES, 0);
  }
  return true;
}

}  // namespace quellar
