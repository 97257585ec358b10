// Everything a host reads back after a call, as one text, so that two runs of the same calls
// can be compared byte for byte: the return code and failure, every number of the call
// record and the parameter block, every text the module returns, and the point file.
#pragma once

#include "host/test_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace qtest {

inline std::string HostView(const HostModel& m, const CallResult& r) {
  std::ostringstream v;
  const auto bits = [](double d) {
    char hex[32];
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(u));
    return std::string(hex);
  };
  v << "code " << r.code << " failure '" << r.failure << "'\n";
  v << "status " << m.Status() << " solved " << m.AllSolved() << " converged " << m.Converged() << " freedom "
    << m.FreedomFit() << " " << m.FreedomReplicates() << "\n";
  v << "statistics " << bits(m.ResidualVariance()) << " " << bits(m.PureErrorVariance()) << " "
    << bits(m.Determination()) << "\n";
  v << "model " << m.ModelText() << "\n";
  for (size_t o = 1; o <= m.outputs.size(); ++o) v << "output " << m.OutputText(static_cast<int>(o)) << "\n";
  for (size_t s = 1; s <= m.species.size(); ++s) {
    const int i = static_cast<int>(s);
    v << "species " << m.TotalText(i) << " | " << m.MaximumText(i) << " | " << m.DerivativeText(i) << "\n";
  }
  for (size_t p = 1; p <= m.parameters.size(); ++p) {
    const int i = static_cast<int>(p);
    v << "parameter " << bits(m.Value(i)) << " " << bits(m.SD(i)) << " " << m.Adjustable(i) << " "
      << m.ParameterMaximumText(i) << " | " << m.EqualText(i) << "\n";
  }
  std::ifstream in(m.file, std::ios::binary);
  v << "points ";
  for (char c; in.get(c);) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    v << hex;
  }
  v << "\n";
  return v.str();
}

// Two views compared line by line, so that a difference names the line it is in.
inline void ExpectSameView(const std::string& got, const std::string& want, const std::string& what) {
  std::istringstream a(got), b(want);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return;
    if (la != lb) {
      ADD_FAILURE() << what << ", line " << line << ":\n  got  " << la.substr(0, 400) << "\n  want " << lb.substr(0, 400);
      return;
    }
  }
}

}  // namespace qtest
