// A hand-written native fit of the three 600-point benchmark data sets (tests/data/bench), the
// baseline that the module's fit and `quellar fit` are measured against.
//
// Each model is written out in C++ with long-double arithmetic. At every point the free
// concentrations solve the mass balances g_s = F_s + sum of the complexes holding s - D_s = 0
// by Newton's method on ln F, started from the previous point's solution; the Jacobian of the
// outputs by the parameters comes by implicit differentiation through the point's Newton
// matrix (dF/da = -(dg/dF)^-1 dg/da, exact); Levenberg-Marquardt on the adjustable parameters
// with Marquardt's diagonal scaling accepts a step only when the actual reduction of the
// residual sum is a fair share of the predicted one.
//
//   qbench::SetData data = qbench::ReadSet(qbench::Set::OneToTwo, "tests/data/bench/P2_N600/data.csv");
//   qbench::NativeFitResult r = qbench::FitNative(qbench::Set::OneToTwo, data);
#pragma once

#include <string>
#include <vector>

namespace qbench {

using Real = long double;

// The data sets: P1_N600 (1:1, one NMR shift), P2_N600 (1:2, three absorbances),
// P3_N600 (two hosts, an indicator and a competitor, two absorbances).
enum class Set { OneToOne = 1, OneToTwo = 2, Competition = 3 };
inline constexpr Set kSets[] = {Set::OneToOne, Set::OneToTwo, Set::Competition};

struct SetShape {
  const char* name;   // "P1_N600"
  const char* model;  // the model text and output formulas of its model file
  std::vector<const char*> formulas;
  int species;
  int parameters;
  int outputs;
  std::vector<std::string> labels;  // of the parameters
  std::vector<Real> start;          // the model file's starting values
  std::vector<bool> adjustable;
};
const SetShape& ShapeOf(Set set);

// The points of a data set: totals D1..Dn and the observation of every output, point by point.
struct SetData {
  int points = 0;
  std::vector<Real> totals;    // points x species
  std::vector<Real> observed;  // points x outputs
};
// Reads the set's data.csv (columns D1.., Y1_1..), each cell as the double nearest to its
// text (what every host passes on); throws std::runtime_error naming the file and line of a
// bad cell.
SetData ReadSet(Set set, const std::string& csv_path);
// tests/data/bench/NAME/data.csv under the given source tree.
std::string SetPath(const std::string& source_dir, Set set);
// The set's data under the given source tree, read at the first call for the set and kept for
// the process (the benchmarks' fixtures; every caller passes the same tree).
const SetData& SourceSet(const std::string& source_dir, Set set);

struct NativeFitOptions {
  int max_iterations = 100;
  // Per point: Newton stops when sqrt(sum over present species of (g_s / D_s)^2) is below
  // species x solve_tolerance (the module's limit on its own solve).
  Real solve_tolerance = 1e-12L;
  // Converged when an accepted step has sum over parameters of (step / value)^2 below this
  // (the module's convergence test).
  Real relative_tolerance = 1e-20L;
  // Starting damping, relative to the diagonal of J^T J (0: the first step is Gauss-Newton's).
  Real initial_damping = 1e-3L;
};

struct NativeFitResult {
  bool converged = false;
  const char* stop = "";     // what ended the fit
  std::vector<Real> values;  // every parameter
  std::vector<Real> se;      // standard errors sqrt(s^2 (J^T J)^-1); 0 for a fixed parameter
  Real residual_sum = 0;     // sum of squared residuals at the values
  int observations = 0;
  int iterations = 0;     // accepted steps
  int evaluations = 0;    // passes over every point (each with its Jacobian)
  long newton_steps = 0;  // Newton steps of the point solves, over the whole fit
};

NativeFitResult FitNative(Set set, const SetData& data, const NativeFitOptions& options = {});

// The computed outputs and the solved free concentrations at every point for the given
// values (all parameters), the warm start running along the points as in the fit; false when
// a point cannot be solved.
bool ComputeNative(Set set, const SetData& data, const std::vector<Real>& values, std::vector<Real>& outputs,
                   std::vector<Real>& free, const NativeFitOptions& options = {});

}  // namespace qbench
