// The module's own fit of a benchmark data set, driven through the exported functions by the
// test host as `quellar fit` drives it: the set's model text, outputs and starting values, its
// 600 points as fitted points, weight exponent 0, solve tolerance 1e-12, damping 0, relative
// tolerance 1e-20; Calcul_initial, Changement_parametres until Converged (at most 100),
// Calcul_final, Fin.
#pragma once

#include "host/test_host.h"
#include "native_fit.h"

#include <cstdint>
#include <string>

namespace qbench {

// Describes the set to the host (the data as the doubles of data.csv).
inline void DescribeForModule(Set set, const SetData& data, qtest::HostModel& h) {
  const SetShape& shape = ShapeOf(set);
  h.model = shape.model;
  h.species.clear();
  for (int s = 1; s <= shape.species; ++s) h.species.push_back({"D" + std::to_string(s), ""});
  h.parameters.clear();
  for (int p = 0; p < shape.parameters; ++p) {
    const auto i = static_cast<size_t>(p);
    h.parameters.push_back(
        {static_cast<double>(shape.start[i]), shape.adjustable[i] ? int16_t{-1} : int16_t{0}, "", ""});
  }
  h.outputs.assign(shape.formulas.begin(), shape.formulas.end());
  h.points.clear();
  for (int k = 0; k < data.points; ++k) {
    std::vector<double> totals;
    std::vector<std::vector<double>> observed;
    for (int s = 0; s < shape.species; ++s)
      totals.push_back(static_cast<double>(data.totals[static_cast<size_t>(k * shape.species + s)]));
    for (int o = 0; o < shape.outputs; ++o)
      observed.push_back({static_cast<double>(data.observed[static_cast<size_t>(k * shape.outputs + o)])});
    h.points.push_back(qtest::Point('Y', totals, observed));
  }
  h.weight_exponent = 0;
  h.solve_tolerance = 1e-12;
  h.damping = 0;
  h.relative_tolerance = 1e-20;
}

struct ModuleFit {
  int code = 0;  // the first failed call's code, else 0
  std::string failure;
  int iterations = 0;  // calls of Changement_parametres
  bool converged = false;
};

// One whole life of the module on the described model; the host is built again first (Fin
// deletes the point file). Values and SDs stay readable in h afterwards. `before_fin`, when
// given, runs just before Fin (while the model's formulas are still there).
template <class BeforeFin = void (*)()>
inline ModuleFit RunModuleFit(qtest::HostModel& h, int max_iterations = 100, BeforeFin before_fin = [] {}) {
  ModuleFit fit;
  h.Build();
  h.Set<int16_t>(QR_ITERATE, -1);
  qtest::CallResult r = h.CalculInitial();
  if (r.code != 0 || h.Status() != 0) {
    fit.code = r.code != 0 ? r.code : -1;
    fit.failure = r.code != 0 ? r.failure : "Status " + std::to_string(h.Status());
    before_fin();
    h.Fin();
    return fit;
  }
  while (fit.iterations < max_iterations) {
    ++fit.iterations;
    r = h.ChangementParametres();
    if (r.code != 0 || h.Status() != 0) {
      fit.code = r.code != 0 ? r.code : -1;
      fit.failure = r.code != 0 ? r.failure : "Status " + std::to_string(h.Status());
      break;
    }
    if (h.Converged() != 0) {
      fit.converged = true;
      break;
    }
  }
  h.CalculFinal();
  before_fin();
  h.Fin();
  return fit;
}

}  // namespace qbench
