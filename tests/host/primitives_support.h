// The model primitives (include/quellar_model.h) as a host calls them, with the sizes of the
// arrays taken from the host's description of the model.
#pragma once

#include "host/fit_support.h"
#include "quellar_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qtest {

// Everything a host reads after Quellar_SolvePoints (or Quellar_TrySolvePoints): the return codes, the number of points
// solved, and the arrays, point-major.
struct Solution {
  int code = -1;
  std::string failure;
  int32_t solved = -1;
  std::vector<double> outputs, free;
  std::vector<int16_t> flags;
  std::vector<double> derivatives;  // when asked for
  bool operator==(const Solution&) const = default;
};

inline int SetParameters(const std::vector<double>& values) {
  return Quellar_SetParameters(values.data(), static_cast<int32_t>(values.size()));
}

inline std::vector<double> GetParameters(const HostModel& m) {
  std::vector<double> v(m.parameters.size());
  EXPECT_EQ(Quellar_GetParameters(v.data(), static_cast<int32_t>(v.size())), 0) << Quellar_LastFailure();
  return v;
}

// What the last solve computed (and, with `derivatives`, the derivatives at it).
inline Solution Results(const HostModel& m, int threads = 1, bool derivatives = false) {
  Solution s;
  s.code = 0;
  const size_t nd = m.points.size();
  s.outputs.assign(nd * m.outputs.size(), -1);
  s.free.assign(nd * m.species.size(), -1);
  s.flags.assign(nd, 7);
  EXPECT_EQ(Quellar_GetOutputs(s.outputs.data()), 0) << Quellar_LastFailure();
  EXPECT_EQ(Quellar_GetFree(s.free.data()), 0) << Quellar_LastFailure();
  EXPECT_EQ(Quellar_GetSolved(s.flags.data()), 0) << Quellar_LastFailure();
  if (derivatives) {
    s.derivatives.assign(nd * m.outputs.size() * m.parameters.size(), -1);
    s.code = Quellar_OutputDerivatives(threads, s.derivatives.data());
    if (s.code != 0) s.failure = Quellar_LastFailure();
  }
  return s;
}

// What a host has after a solve that returned `code` and counted `solved`: the failure, or the
// results.
inline Solution AfterSolve(const HostModel& m, int code, int32_t solved, int threads, bool derivatives) {
  if (code != 0) {
    Solution s;
    s.code = code;
    s.failure = Quellar_LastFailure();
    return s;
  }
  Solution s = Results(m, threads, derivatives);
  s.solved = solved;
  return s;
}

// Solves every point on `threads` threads and reads the results.
inline Solution Solve(const HostModel& m, int threads = 1, bool derivatives = false) {
  int32_t solved = -1;
  const int code = Quellar_SolvePoints(threads, &solved);
  return AfterSolve(m, code, solved, threads, derivatives);
}

// Quellar_TrySolvePoints with `needed` (per point, non-zero: needed), then the results as Solve.
inline Solution TrySolve(const HostModel& m, const std::vector<int16_t>& needed, int threads = 1,
                         bool derivatives = false) {
  int32_t solved = -2;
  const int code = Quellar_TrySolvePoints(threads, needed.data(), &solved);
  return AfterSolve(m, code, solved, threads, derivatives);
}

// Relative difference, against the larger magnitude (0 when both are 0).
inline long double Relative(long double a, long double b) {
  const long double scale = std::fmax(std::fabs(a), std::fabs(b));
  return scale == 0 ? 0 : std::fabs(a - b) / scale;
}

}  // namespace qtest
