// A small model built directly from internal-form formula texts, for the tests and the
// benchmarks of the numerical engine: it fills the model tables (species formulas,
// second derivatives, outputs, parameters, points) the way the initialisation leaves them,
// compiling every text with CompileFormula into the tables, which own the formulas as they
// own those of a loaded model. It starts from and leaves the module as a fresh library has it.
//
// Numbers in a text are written between '#' and pooled when the text is compiled:
// "+Fa-#2.5#" becomes "+Fa-Cb" when 2.5 is the pool's second entry.
#pragma once

#include "api/entry.h"
#include "core/state.h"
#include "numeric/solver.h"
#include "platform/fpenv.h"
#include "symbolic/compil.h"
#include "symbolic/text.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::fixture {

// Two-character name of kind `kind` and index n: Name('F', 2) == "Fb".
inline std::string Name(char kind, long n) { return std::string{kind, static_cast<char>(96 + n)}; }

inline Text Internal(std::string_view s) {
  Text out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '#') {
      const size_t j = s.find('#', i + 1);
      if (j == std::string_view::npos) throw std::invalid_argument("unclosed number in " + std::string(s));
      const std::string number(s.substr(i + 1, j - i - 1));
      out += PoolConstant(std::strtold(number.c_str(), nullptr));
      i = j;
    } else {
      out += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    }
  }
  return out;
}

// A complex of a mass-action model: parameter A<parameter> times the product of the free
// variables F<t> raised to nu[t] (t = 1..12; nu[0] unused).
struct Complex {
  long parameter;
  std::array<int, kMaxSpecies + 1> nu;
};

class Model {
 public:
  Model() {
    ResetModuleState();
    ClearFaults();
  }
  ~Model() { ResetModuleState(); }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Compiles `text` into the formula of the tables at `formula` (empty text: none), releasing
  // the one it held.
  static void Compile(CompilPtr& formula, std::string_view text) {
    FreeCompil(formula);
    formula = nullptr;
    if (text.empty()) return;
    formula = NewCompil();
    int16_t errors = 0;
    CompileFormula(Internal(text), formula, errors);
    if (errors != 0) throw std::invalid_argument("formula does not compile: " + std::string(text));
  }

  // Species s: its residual (FDer), derivative (Der), total and optional bound formulas.
  void SetSpecies(long s, std::string_view fder, std::string_view der, std::string_view total,
                  std::string_view maximum = {}) {
    if (BasicData.NEspeces < s) BasicData.NEspeces = static_cast<int16_t>(s);
    Species& sp = SpeciesList[s];
    Compile(sp.FDer, fder);
    Compile(sp.Der, der);
    Compile(sp.Tot, total);
    Compile(sp.Max, maximum);
  }
  // Entry t of the second derivatives of species s (empty: not compiled).
  void SetSecond(long s, long t, std::string_view text) { Compile(SpeciesList[s].SDer[t], text); }
  void SetOutput(long o, std::string_view text) {
    if (BasicData.NSorties < o) BasicData.NSorties = static_cast<uint8_t>(o);
    Compile(BasicData.Res[o], text);
  }
  void SetParameter(long p, Real value, bool adjustable = true) {
    if (BasicData.NAjustables < p) BasicData.NAjustables = static_cast<uint8_t>(p);
    Parameter& par = ParameterList[p];
    if ((par.Adjustable != 0) != adjustable) {
      BasicData.AJPM = static_cast<uint8_t>(BasicData.AJPM + (adjustable ? 1 : -1));
    }
    par.Value = value;
    par.Adjustable = ToBool16(adjustable);
  }
  void SetCondition(long p, std::string_view equalTo) { Compile(ParameterList[p].Condition, equalTo); }
  void SetMaximum(long p, std::string_view maximum, Real maxValue) {
    Compile(ParameterList[p].Max, maximum);
    ParameterList[p].MaxValue = maxValue;
  }

  // Appends a point of kind `use` with the given data (species 1, 2, ...).
  DataPoint& AddPoint(uint8_t use, std::initializer_list<Real> data) {
    BasicData.NData = static_cast<int16_t>(BasicData.NData + 1);
    DataPoint& p = Points[BasicData.NData];
    p.Use = use;
    long s = 1;
    for (Real d : data) p.Data[s++] = d;
    return p;
  }

  // A mass-action model of n species: the model text is
  //   sum of F<s>  +  sum over complexes of A<j> * prod F<t>^nu[t]  -  sum of D<s> * Ln(F<s>),
  // so that the residual of species s is F<s> + sum of nu[s] * (complex) - D<s>, free plus
  // bound minus total; the total of species s is D<s>.
  void MassAction(long n, const std::vector<Complex>& complexes) {
    for (long s = 1; s <= n; ++s) {
      std::string fder = "+" + Name('F', s), der = "+#1#";
      for (const Complex& c : complexes) {
        if (c.nu[s] == 0) continue;
        fder += "+" + Term(c.nu[s], c, 0);
        der += "+" + Term(c.nu[s], c, s);
      }
      fder += "-" + Name('D', s);
      der += "-" + Name('D', s) + "/" + Name('F', s);
      SetSpecies(s, fder, der, "+" + Name('D', s));
      for (long t = 1; t <= n; ++t) {
        std::string second = s == t ? "+#1#" : "";
        for (const Complex& c : complexes)
          if (c.nu[s] != 0 && c.nu[t] != 0) second += "+" + Term(c.nu[s] * c.nu[t], c, t);
        SetSecond(s, t, second);
      }
    }
  }

 private:
  // coefficient * A<j> * prod F<t>^nu[t], with one power of F<less> removed (less > 0).
  static std::string Term(int coefficient, const Complex& c, long less) {
    std::string t = coefficient == 1 ? "" : "#" + std::to_string(coefficient) + "#*";
    t += Name('A', c.parameter);
    for (long s = 1; s <= kMaxSpecies; ++s) {
      const int power = c.nu[s] - (s == less ? 1 : 0);
      for (int i = 0; i < power; ++i) t += "*" + Name('F', s);
    }
    return t;
  }
};

// The 1:1 binding model of two species, A1 the binding constant:
// F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2).
inline void OneToOne(Model& m) {
  Complex c{1, {}};
  c.nu[1] = 1;
  c.nu[2] = 1;
  m.MassAction(2, {c});
}

// The 1:2 model: complexes A1*F1*F2 and A2*F1*F2^2.
inline void OneToTwo(Model& m) {
  Complex c1{1, {}}, c2{2, {}};
  c1.nu[1] = 1;
  c1.nu[2] = 1;
  c2.nu[1] = 1;
  c2.nu[2] = 2;
  m.MassAction(2, {c1, c2});
}

// A model of four species: F1 binds F2 and F3 (1:1 each, and the ternary F1*F2*F3),
// F4 binds F2 twice.
inline void FourSpecies(Model& m) {
  Complex a{1, {}}, b{2, {}}, c{3, {}}, d{4, {}};
  a.nu[1] = 1, a.nu[2] = 1;
  b.nu[1] = 1, b.nu[3] = 1;
  c.nu[1] = 1, c.nu[2] = 1, c.nu[3] = 1;
  d.nu[4] = 1, d.nu[2] = 2;
  m.MassAction(4, {a, b, c, d});
}

}  // namespace quellar::fixture
