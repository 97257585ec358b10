// A 1:1 binding model written directly in the tables, with its formulas compiled from
// internal-form text: species 1 (host, total D1) and 2 (guest, total D2), association
// constant A1, and the shift output A2*F1/D1 + A3*A1*F1*F2/D1.
#pragma once

#include "api/entry.h"
#include "core/state.h"
#include "symbolic/compil.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

namespace quellar::fit_test {

// Internal-form text from ASCII with "$1", "$2", ... standing for pooled constants.
inline Text Internal(const std::string& ascii, std::initializer_list<Real> constants = {}) {
  std::string s = ascii;
  int i = 0;
  for (Real c : constants) {
    ++i;
    const std::string key = "$" + std::to_string(i);
    const std::string name = ToUtf8(PoolConstant(c));
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), name);
  }
  return ToText(s);
}

// The formula of a table entry: released and set to none.
inline void Release(CompilPtr& formula) {
  FreeCompil(formula);
  formula = nullptr;
}

// Compiles `text` into the table entry `formula`, releasing the one it held. The tables own
// it as they own the formulas of a loaded model: ResetModuleState releases it.
inline void Compile(CompilPtr& formula, const Text& text) {
  Release(formula);
  formula = NewCompil();
  int16_t errors = 0;
  CompileFormula(text, formula, errors);
  EXPECT_EQ(errors, 0) << ToUtf8(text);
}

// Free host F1 of the 1:1 model at totals h, g and constant K (closed form).
inline long double FreeHost(long double K, long double h, long double g) {
  const long double b = 1 + K * (g - h);
  return (-b + std::sqrt(b * b + 4 * K * h)) / (2 * K);
}

// Builds the tables from those of a fresh library: the 1:1 model, `nd` points marked "Y"
// with one observation of the output each, totals h = 0.01 and g rising; Free from the
// closed form.
inline void BindingModel(long nd, Real K, Real shiftFree, Real shiftComplex) {
  ResetModuleState();
  BasicData.NEspeces = 2;
  BasicData.NData = static_cast<int16_t>(nd);
  BasicData.NAjustables = 3;
  BasicData.NParametres = 0;
  BasicData.NSorties = 1;
  BasicData.AJPM = 3;
  const Real one = 1;
  Compile(SpeciesList[1].Der, Internal("+$1+Aa*Fb-Da/Fa", {one}));
  Compile(SpeciesList[2].Der, Internal("+$1+Aa*Fa-Db/Fb", {one}));
  Compile(SpeciesList[1].FDer, Internal("+Fa+Aa*Fa*Fb-Da"));
  Compile(SpeciesList[2].FDer, Internal("+Fb+Aa*Fa*Fb-Db"));
  Compile(SpeciesList[1].SDer[1], Internal("+$1+Aa*Fb", {one}));
  Compile(SpeciesList[1].SDer[2], Internal("+Aa*Fa"));
  Compile(SpeciesList[2].SDer[1], Internal("+Aa*Fb"));
  Compile(SpeciesList[2].SDer[2], Internal("+$1+Aa*Fa", {one}));
  Compile(SpeciesList[1].Tot, Internal("+Da"));
  Compile(SpeciesList[2].Tot, Internal("+Db"));
  SpeciesList[1].Max = SpeciesList[2].Max = nullptr;
  Compile(BasicData.Res[1], Internal("+Ab*Fa/Da+Ac*Aa*Fa*Fb/Da"));
  for (long p = 1; p <= 3; ++p) {
    ParameterList[p].Adjustable = kTrue16;
    ParameterList[p].Max = ParameterList[p].Condition = nullptr;
    ParameterList[p].SD = 0;
  }
  ParameterList[1].Value = K;
  ParameterList[2].Value = shiftFree;
  ParameterList[3].Value = shiftComplex;
  Control.Status = 0;
  Control.FitValid = kTrue16;
  Control.Damping = 0;
  Control.WeightExponent = 0;
  Control.SolveTolerance = 1e-12L;
  Control.RelativeTolerance = 1e-10L;
  for (long k = 1; k <= nd; ++k) {
    DataPoint& P = Points[k];
    P.Use = 'Y';
    P.Data[1] = 0.01L;
    P.Data[2] = 0.002L * static_cast<Real>(k);
    P.Free[1] = FreeHost(K, P.Data[1], P.Data[2]);
    P.Free[2] = P.Data[2] - (P.Data[1] - P.Free[1]);
    P.TotalValue[1] = P.FreeMax[1] = P.Data[1];
    P.TotalValue[2] = P.FreeMax[2] = P.Data[2];
    P.ReplicateCount[1] = 1;
    const Real c = P.Data[1] - P.Free[1];
    P.Computed[1] = (shiftFree * P.Free[1] + shiftComplex * c) / P.Data[1];
    P.Replicate[1][1] = P.Computed[1] + ((k % 2) ? 0.01L : -0.01L);
    P.Mean[1] = P.Replicate[1][1];
    P.Weight[1] = 1;
    P.Solved = kTrue16;
  }
}

}  // namespace quellar::fit_test
