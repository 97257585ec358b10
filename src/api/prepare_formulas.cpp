// The formula step of Calcul_initial: the model text prepared and simplified, its
// derivatives by every free variable and their products with the variable, the second
// derivatives, and every species', parameter's and output's formula prepared, simplified
// and compiled, each only while Status is 0. The display forms go back to the host.
#include "api/entry.h"

#include "core/failure.h"
#include "core/status.h"
#include "core/state.h"
#include "platform/fpenv.h"
#include "platform/variant.h"
#include "symbolic/bounds.h"
#include "symbolic/compil.h"
#include "symbolic/differentiate.h"
#include "symbolic/formula.h"
#include "symbolic/names.h"
#include "symbolic/simplify.h"
#include "symbolic/text.h"

#include <string>
#include <vector>

namespace quellar {
namespace {

// Name of the free variable of species s: "F" followed by the character of code 96 + s.
Text FreeName(long s) { return Text{u'F', static_cast<char16_t>(96 + s)}; }

bool Ok() { return Control.Status == 0; }

// A formula that names a parameter, species or condition beyond the model's counts is a
// fault of the formula, counted in Status like any other.
void CheckNames(const Text& text) {
  const NameCounts counts{BasicData.NAjustables, BasicData.NEspeces, BasicData.NParametres};
  if (FirstNameBeyond(text, counts) != 0) AddSaturating16(Control.Status, 1);
}

// The text of a formula as a failure quotes it: at most kExcerpt characters (then "..."), a
// control character written as its code ("\x0a"), so that the message stays one short line.
constexpr size_t kExcerpt = 80;

std::string Excerpt(const Text& text) {
  Text shown;
  for (size_t i = 0; i < text.size() && i < kExcerpt; ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 == kExcerpt) break;  // not half a character
    if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      for (char h : {'\\', 'x', kHex[c >> 4], kHex[c & 15]}) shown.push_back(static_cast<char16_t>(h));
    } else {
      shown.push_back(c);
    }
  }
  return "\"" + ToUtf8(shown) + (text.size() > kExcerpt ? "...\"" : "\"");
}

// Runs one formula's step; a failure names the formula and quotes its text.
template <class F>
void ForFormula(int kind, long index, const std::string& what, const Text& text, F&& body) {
  WithContext(FormulaContext(kind, index, what + " " + Excerpt(text)), body);
}

// Hold the user's text to the limits of a formula, then prepare, simplify, compile and
// display it, each step only while Status is 0.
void PrepareCompileDisplay(Text& text, CompilPtr block) {
  CheckFormulaText(text);
  PrepareFormula(text, Control.Status);
  if (Ok()) {
    Simplify(text);
    CheckNames(text);
  }
  if (Ok()) CompileFormula(text, block, Control.Status);
  if (Ok()) DisplayFormula(text);
}

// The derivative of the model text by the free variable of species s, its product with the
// variable, and the derivatives of the product by every free variable, each compiled.
void DifferentiateModel(long s) {
  Species& sp = SpeciesList[s];
  const Text V = FreeName(s);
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
}

void PrepareSpecies(long s) {
  Species& sp = SpeciesList[s];
  ForFormula(QUELLAR_FORMULA_DERIVATIVE, s, "derivative of the model text by " + ToUtf8(FreeName(s)), ModelText,
             [&] { DifferentiateModel(s); });
  if (Ok() && sp.Max != nullptr)
    ForFormula(QUELLAR_FORMULA_SPECIES_MAXIMUM, s, "maximum of species " + std::to_string(s), sp.Maximum,
               [&] { PrepareCompileDisplay(sp.Maximum, sp.Max); });
  if (Ok())
    ForFormula(QUELLAR_FORMULA_SPECIES_TOTAL, s, "total of species " + std::to_string(s), sp.Total,
               [&] { PrepareCompileDisplay(sp.Total, sp.Tot); });
}

// The maximum of a parameter is evaluated once, here.
void PrepareParameter(long p) {
  Parameter& par = ParameterList[p];
  if (par.Max != nullptr) {
    ForFormula(QUELLAR_FORMULA_PARAMETER_MAXIMUM, p, "maximum of parameter " + std::to_string(p), par.Maximum, [&] {
      PrepareCompileDisplay(par.Maximum, par.Max);
      if (Ok()) {
        par.MaxValue = EvaluateCompil(par.Max);
        CheckFaults("the evaluation of the maximum");
      }
    });
  }
  if (Ok() && par.Condition != nullptr)
    ForFormula(QUELLAR_FORMULA_PARAMETER_EQUAL_TO, p, "tie of parameter " + std::to_string(p), par.Equal_to,
               [&] { PrepareCompileDisplay(par.Equal_to, par.Condition); });
}

// Generated code for every compiled formula of the model (symbolic/compil.h).
void GenerateModelCode() {
  std::vector<CompilPtr> formulas;
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    const Species& sp = SpeciesList[s];
    formulas.insert(formulas.end(), {sp.Der, sp.FDer, sp.Tot, sp.Max});
    for (long t = 1; t <= BasicData.NEspeces; ++t) formulas.push_back(sp.SDer[t]);
  }
  for (long p = 1; p <= BasicData.NAjustables; ++p)
    formulas.insert(formulas.end(), {ParameterList[p].Max, ParameterList[p].Condition});
  for (long o = 1; o <= BasicData.NSorties; ++o) formulas.push_back(BasicData.Res[o]);
  GenerateNativeCode(formulas);
}

void PrepareOutput(long o) {
  ForFormula(QUELLAR_FORMULA_OUTPUT, o, "output formula " + std::to_string(o), BasicData.Result[o],
             [&] { PrepareCompileDisplay(BasicData.Result[o], BasicData.Res[o]); });
}

}  // namespace

bool PrepareFormulas(Variant* model_slot) {
  FormulaWorkScope work(kMaxFormulaWork);
  const auto model = [](auto&& body) {
    ForFormula(QUELLAR_FORMULA_MODEL, 0, "model text", ModelText, body);
  };
  model([] {
    CheckFormulaText(ModelText);
    PrepareFormula(ModelText, Control.Status);
  });
  if (!Ok()) return false;
  model([] {
    Simplify(ModelText);
    CheckNames(ModelText);
  });

  for (long s = 1; s <= BasicData.NEspeces && Ok(); ++s) PrepareSpecies(s);
  // The model text was prepared, so its display form goes back whatever Status is.
  DisplayFormula(ModelText);
  StoreVariantText(model_slot, ModelText);
  for (long p = 1; p <= BasicData.NAjustables && Ok(); ++p) PrepareParameter(p);
  for (long o = 1; o <= BasicData.NSorties && Ok(); ++o) PrepareOutput(o);
  if (Ok()) GenerateModelCode();
  return Ok();
}

}  // namespace quellar
