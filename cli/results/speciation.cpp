/*
 * Builds the speciation table of a fit. Each complex formula is compiled once, and a compile error
 * stops the run. Then, point by point, the row gets the species' free values followed by each
 * complex evaluated with the module's guards, and optionally the chosen species' total. Points not
 * solved get NaN in place of the free and complex values, but their totals are still evaluated.
 */
#include "results/speciation.h"

#include <fmt/format.h>

#include <cmath>
#include <span>

#include "base/user_error.h"
#include "read/point_formula.h"

namespace qcli {
namespace {

std::vector<PointFormula> CompileAll(const ModelFile& model) {
  std::vector<PointFormula> formulas;
  for (const ComplexSpec& c : model.complexes) {
    FormulaCompilation compiled = CompilePointFormula(c.formula, "ADFP");
    // Fail carries the complex's label and formula text, so the user sees which complex failed.
    if (!compiled.error.empty()) Fail(fmt::format("complex '{}' «{}»: {}", c.label, c.formula, compiled.error));
    formulas.push_back(std::move(compiled.formula));
  }
  return formulas;
}

}  // namespace

Speciation ComputeSpeciation(const ModelFile& model, const std::vector<Point>& points, const std::vector<double>& free,
                             const std::vector<double>& values) {
  Speciation s;
  const size_t ns = model.species.size();
  // A size mismatch returns an empty Speciation with no labels, which empty() reports.
  if (free.size() != points.size() * ns) return s;
  for (const SpeciesSpec& sp : model.species) s.labels.push_back(sp.label);
  for (const ComplexSpec& c : model.complexes) s.labels.push_back(c.label);
  s.species = ns;
  const std::vector<PointFormula> complexes = CompileAll(model);
  FormulaCompilation total;
  if (model.speciation_fraction_of > 0) {
    // speciation_fraction_of is 1-based. A total that fails to compile is not reported and yields
    // NaN totals.
    s.fraction_of = model.species[static_cast<size_t>(model.speciation_fraction_of - 1)].label;
    total = CompilePointFormula(model.species[static_cast<size_t>(model.speciation_fraction_of - 1)].total, "ADP");
  }
  const double nan = std::nan("");
  for (size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    // Row k of free: that point's ns species values.
    const std::span<const double> f(free.data() + k * ns, ns);
    for (size_t i = 0; i < ns; ++i) s.values.push_back(p.solved ? f[i] : nan);
    // Complexes see the parameter values, the point's data and conditions, and its free values.
    const FormulaCells cells{values, p.data, p.conditions, f};
    for (const PointFormula& c : complexes)
      s.values.push_back(p.solved ? EvaluatePointFormula(c, cells, FormulaGuards::kModule) : nan);
    if (model.speciation_fraction_of > 0)
      s.totals.push_back(total.error.empty() ? EvaluatePointFormula(total.formula, cells, FormulaGuards::kModule) : nan);
  }
  return s;
}

}  // namespace qcli
