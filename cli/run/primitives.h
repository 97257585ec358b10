// The model that a ModuleRun has loaded, as a function of its parameters: the module's model
// primitives (include/quellar_model.h) called as any host calls them. Values cross as doubles,
// arrays point-major as the header lays them out; a failed call is a UserError naming the
// primitive and the module's failure text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "read/model_file.h"

namespace qcli {

class ModelPrimitives {
 public:
  // Over the model loaded by a completed Calcul_initial, with `points` data points; `threads`
  // for the solves and derivatives (0: the module's default).
  ModelPrimitives(const ModelFile& model, size_t points, int threads);

  size_t points() const { return points_; }
  size_t outputs() const { return outputs_; }
  size_t parameters() const { return parameters_; }

  // Sets every parameter A1..An; the ties and maxima are applied by the module.
  void Set(const std::vector<double>& values);
  // The values in force after the last Set.
  std::vector<double> Values() const;
  // Solves every point at the values in force; returns the number of points solved.
  int Solve();
  // Solve for a trial of no use unless every point k with needed[k] != 0 is solved: false as soon
  // as one of them is not, every point then left unsolved and its last solution kept as its start.
  bool TrySolve(const std::vector<int16_t>& needed);
  // Of the last Solve: the outputs [points x outputs], the free values of the species
  // [points x species], and whether each point was solved.
  std::vector<double> Outputs() const;
  std::vector<double> Free() const;
  std::vector<bool> Solved() const;
  // d output o / d A<p> at every point [(k * outputs + o) * parameters + p], counting from 0;
  // 0 at an unsolved point and in a tied parameter's own column.
  void Derivatives(std::vector<double>& derivatives) const;

 private:
  size_t points_, species_, outputs_, parameters_;
  int threads_;
};

}  // namespace qcli
