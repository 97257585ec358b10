// The speciation of a fit: every species' free value and every named complex ([[complex]]) at
// every point, the complexes computed by the program from the solved free values, the parameter
// values and the point's data and conditions, with the module's guards.
#pragma once

#include <string>
#include <vector>

#include "read/data.h"
#include "read/model_file.h"

namespace qcli {

struct Speciation {
  std::vector<std::string> labels;  // the species, then the complexes
  size_t species = 0;               // how many of the labels are species
  // [points x labels]; not a number at a point not solved
  std::vector<double> values;
  // The total of the species chosen by [plot] speciation_fraction_of at every point; empty without.
  std::vector<double> totals;
  std::string fraction_of;  // that species' label

  size_t columns() const { return labels.size(); }
  bool empty() const { return labels.empty() || values.empty(); }
};

// From `free` [points x species] solved at the parameter `values`; `points` carry the data (the
// searched datum of a species-datum point included) and the solved flags.
Speciation ComputeSpeciation(const ModelFile& model, const std::vector<Point>& points, const std::vector<double>& free,
                             const std::vector<double>& values);

}  // namespace qcli
