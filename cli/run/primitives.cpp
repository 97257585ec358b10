/*
 * Wraps the module's model primitives for one loaded model. The constructor records the point,
 * species, output and parameter counts and the thread count. Each method sizes its buffer from
 * those counts, calls one primitive, and passes any code other than QUELLAR_OK to Check.
 */
#include "run/primitives.h"

#include <fmt/format.h>

#include "base/user_error.h"
#include "quellar_model.h"

namespace qcli {
namespace {

// A primitive that returned a non-zero code.
void Check(int rc, const char* primitive) {
  // A non-OK code is reported together with the module's own failure text. When that text is null
  // or empty, "no detail" is used instead.
  if (rc == QUELLAR_OK) return;
  const char* text = Quellar_LastFailure();
  Fail(fmt::format("the module's {} failed (code {}): {}", primitive, rc, text && *text ? text : "no detail"));
}

int32_t Count(size_t n) { return static_cast<int32_t>(n); }

}  // namespace

ModelPrimitives::ModelPrimitives(const ModelFile& model, size_t points, int threads)
    : points_(points),
      species_(model.species.size()),
      outputs_(model.outputs.size()),
      parameters_(model.parameters.size()),
      threads_(threads) {}

void ModelPrimitives::Set(const std::vector<double>& values) {
  Check(Quellar_SetParameters(values.data(), Count(values.size())), "Quellar_SetParameters");
}

std::vector<double> ModelPrimitives::Values() const {
  // The buffer holds one slot per parameter of the model, so the primitive fills exactly
  // parameters_ doubles.
  std::vector<double> values(parameters_);
  Check(Quellar_GetParameters(values.data(), Count(values.size())), "Quellar_GetParameters");
  return values;
}

int ModelPrimitives::Solve() {
  int32_t solved = 0;
  Check(Quellar_SolvePoints(threads_, &solved), "Quellar_SolvePoints");
  return solved;
}

bool ModelPrimitives::TrySolve(const std::vector<int16_t>& needed) {
  int32_t solved = 0;
  Check(Quellar_TrySolvePoints(threads_, needed.data(), &solved), "Quellar_TrySolvePoints");
  // A negative count means the trial was abandoned. Zero or more means every needed point was
  // solved.
  return solved >= 0;
}

std::vector<double> ModelPrimitives::Outputs() const {
  // The outputs are laid out point-major. For example, 7 points with 1 output give 7 doubles.
  std::vector<double> outputs(points_ * outputs_);
  Check(Quellar_GetOutputs(outputs.data()), "Quellar_GetOutputs");
  return outputs;
}

std::vector<double> ModelPrimitives::Free() const {
  std::vector<double> free(points_ * species_);
  Check(Quellar_GetFree(free.data()), "Quellar_GetFree");
  return free;
}

std::vector<bool> ModelPrimitives::Solved() const {
  std::vector<int16_t> flags(points_);
  Check(Quellar_GetSolved(flags.data()), "Quellar_GetSolved");
  std::vector<bool> solved;
  // Any non-zero int16 flag counts as solved.
  for (int16_t f : flags) solved.push_back(f != 0);
  return solved;
}

void ModelPrimitives::Derivatives(std::vector<double>& derivatives) const {
  // The caller's vector is reused. It is resized and zeroed on every call. For example, 3 points,
  // 1 output and 3 parameters give 9 entries.
  derivatives.assign(points_ * outputs_ * parameters_, 0.0);
  Check(Quellar_OutputDerivatives(threads_, derivatives.data()), "Quellar_OutputDerivatives");
}

}  // namespace qcli
