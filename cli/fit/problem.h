// The least-squares problem of a model and its data, as the trust region sees it: every
// observation at a fitted (Y) point with the square root of its weight, and the adjustable
// parameters in the coordinates the fit moves (a parameter on the log10 scale as the decimal
// logarithm of its value).
//
// The fit minimises  sum over observations of w (computed - observed)^2  =  sum of r^2,
// r = sqrt(w) (computed - observed).
#pragma once

#include <cstddef>
#include <vector>

#include "read/data.h"
#include "read/model_file.h"

namespace qcli {

struct Observation {
  size_t point = 0;  // from 0, in the order of the points
  size_t output = 0;
  double observed = 0;
  double root_weight = 0;  // sqrt(w), w as read/weights.h gives it
};

// The coordinates of the fit: x[i] = v / scale[i], where v is the value of parameter index[i]
// (A<index[i] + 1>), or its decimal logarithm where log10[i]; lower[i] <= x[i] <= upper[i]
// (infinite where unbounded). The scale is the magnitude of the starting value (1 for a start
// of 0 and on the log10 scale), so that every coordinate starts near 1: the solver's tests on
// the step and on the gradient then weigh the parameters alike, whatever their units.
struct ParameterMap {
  std::vector<size_t> index;
  std::vector<bool> log10;
  std::vector<double> scale;
  std::vector<double> lower, upper;

  size_t size() const { return index.size(); }
};

struct LeastSquaresProblem {
  std::vector<Observation> observations;
  std::vector<size_t> fitted_points;  // the points that hold observations: each must be solved
  ParameterMap map;
  std::vector<double> start;  // every parameter's starting value
};

LeastSquaresProblem MakeProblem(const ModelFile& model, const std::vector<Point>& points);

// x of every parameter value; the parameter values with the adjustable ones set from x.
std::vector<double> ToCoordinates(const ParameterMap& map, const std::vector<double>& values);
void FromCoordinates(const ParameterMap& map, const double* x, std::vector<double>& values);

// Whether the adjustable values are numbers the module can take: finite, and on the log10 scale
// a normal positive double (10^x neither overflowed nor underflowed). A trial step to values
// that are not is refused without a solve.
bool Representable(const ParameterMap& map, const std::vector<double>& values);

// d value / d x[i] at the value `value` of the parameter: scale[i], or scale[i] * value * ln 10 on
// the log10 scale.
double ValueByCoordinate(const ParameterMap& map, size_t i, double value);

}  // namespace qcli
