// What the fuzz targets share: a small binding model to put the fuzzed part into, the calls
// of a model's life as a host makes them, and the checks every call must pass.
#pragma once

#include "host/test_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

using qtest::HostModel;

// The directory all inputs of one fuzz process work in, made once.
inline const std::string& Directory() {
  static const std::string dir = [] {
    char name[] = "/tmp/quellar-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return dir;
}

// A 1:1 binding model of two species, three parameters and a condition, with `points`
// points (at most three, the third a species-datum point).
inline void SmallModel(HostModel& m, size_t points = 3) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {{1000, -1, "", ""}, {7, -1, "", ""}, {8, -1, "", ""}};
  m.conditions = 1;
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1"};
  m.points = {qtest::Point('Y', {0.004, 0.001}, {{7.3}}, {1}), qtest::Point('Y', {0.004, 0.003}, {{7.6}}, {1}),
              qtest::Point('2', {0.004, 0}, {{7.5}}, {1})};
  m.points.resize(points);
}

// Every call returns one of the five codes, says what failed in one bounded line exactly
// when it failed, and gives the host's floating-point control back.
inline void CheckCall(const qtest::CallResult& r, const qtest::FpControl& before) {
  if (r.code < 0 || r.code > 4) std::abort();
  if ((r.code == 0) != r.failure.empty()) std::abort();
  if (r.failure.size() > 2000) std::abort();
  const qtest::FpControl after = qtest::ReadFpControl();
  if (after.x87 != before.x87 || (after.mxcsr & 0xFFC0u) != (before.mxcsr & 0xFFC0u)) std::abort();
}

// A model's life after a completed Calcul_initial: two iterations, the final calculation
// and Fin.
inline void RestOfLife(HostModel& m, const qtest::FpControl& fp) {
  m.Set<int16_t>(QR_ITERATE, -1);
  for (int i = 0; i < 2; ++i) CheckCall(m.ChangementParametres(), fp);
  m.Set<int16_t>(QR_CONVERGED, -1);
  CheckCall(m.CalculFinal(), fp);
  CheckCall(m.Fin(), fp);
}

}  // namespace fuzz
