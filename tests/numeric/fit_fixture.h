// A 1:1 binding model written directly in the tables, with its formulas compiled from
// internal-form text: species 1 (host, total D1) and 2 (guest, total D2), association
// constant A1, and the shift output A2*F1/D1 + A3*A1*F1*F2/D1.
#pragma once

#include "core/state.h"
#include "symbolic/compil.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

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

inline std::vector<CompilPtr>& Owned() {
  static std::vector<CompilPtr> owned;
  return owned;
}

inline CompilPtr Compiled(const Text& text) {
  CompilPtr c = NewCompil();
  Owned().push_back(c);
  int16_t errors = 0;
  CompileFormula(text, c, errors);
  EXPECT_EQ(errors, 0) << ToUtf8(text);
  return c;
}

inline void ReleaseCompiled() {
  for (CompilPtr c : Owned()) FreeCompil(c);
  Owned().clear();
}

// Free host F1 of the 1:1 model at totals h, g and constant K (closed form).
inline long double FreeHost(long double K, long double h, long double g) {
  const long double b = 1 + K * (g - h);
  return (-b + std::sqrt(b * b + 4 * K * h)) / (2 * K);
}

// Builds the tables: the 1:1 model, `nd` points marked "Y" with one observation of the
// output each, totals h = 0.01 and g rising; Free from the closed form.
inline void BindingModel(long nd, Real K, Real shiftFree, Real shiftComplex) {
  ResetConstantPool();
  std::memset(static_cast<void*>(&Points), 0, sizeof Points);
  BasicData.NEspeces = 2;
  BasicData.NData = static_cast<int16_t>(nd);
  BasicData.NAjustables = 3;
  BasicData.NParametres = 0;
  BasicData.NSorties = 1;
  BasicData.AJPM = 3;
  const Real one = 1;
  SpeciesList[1].Der = Compiled(Internal("+$1+Aa*Fb-Da/Fa", {one}));
  SpeciesList[2].Der = Compiled(Internal("+$1+Aa*Fa-Db/Fb", {one}));
  SpeciesList[1].FDer = Compiled(Internal("+Fa+Aa*Fa*Fb-Da"));
  SpeciesList[2].FDer = Compiled(Internal("+Fb+Aa*Fa*Fb-Db"));
  SpeciesList[1].SDer[1] = Compiled(Internal("+$1+Aa*Fb", {one}));
  SpeciesList[1].SDer[2] = Compiled(Internal("+Aa*Fa"));
  SpeciesList[2].SDer[1] = Compiled(Internal("+Aa*Fb"));
  SpeciesList[2].SDer[2] = Compiled(Internal("+$1+Aa*Fa", {one}));
  SpeciesList[1].Tot = Compiled(Internal("+Da"));
  SpeciesList[2].Tot = Compiled(Internal("+Db"));
  SpeciesList[1].Max = SpeciesList[2].Max = nullptr;
  BasicData.Res[1] = Compiled(Internal("+Ab*Fa/Da+Ac*Aa*Fa*Fb/Da"));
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
