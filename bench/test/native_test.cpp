// Checks of the native baselines on the three 600-point benchmark data sets:
// - the native code of each formula gives the bits of the module's compiled formula, at every
//   point's solution and at the guarded edges, and the native fit's model is the module's (its
//   solutions zero the module's residual formulas, its outputs are the module's outputs);
// - the native fit reaches the scipy reference minimum (bench/scipy/reference/bench_sets.json)
//   and agrees with the module's own fit to a hundredth of a standard error.
#include "module_host.h"
#include "native_fit.h"
#include "compiled_formulas.h"
#include "native_formulas.h"

#include "core/state.h"
#include "symbolic/compil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qbench {
namespace {

SetData DataOf(Set set) { return ReadSet(set, SetPath(QUELLAR_SOURCE_DIR, set)); }

std::string NameOf(const ::testing::TestParamInfo<Set>& info) { return ShapeOf(info.param).name; }

}  // namespace

void PrintTo(Set set, std::ostream* out) { *out << ShapeOf(set).name; }

namespace {

const NativeFormula* Find(Set set, Role role, int index) {
  for (const NativeFormula& f : NativeFormulas(static_cast<int>(set)))
    if (f.role == role && f.index == index) return &f;
  return nullptr;
}

// Compares native and compiled values of every formula at the given cells; returns the
// description of the first difference, or "".
std::string FirstDifference(Set set, const Cells& c) {
  for (int p = 1; p <= 30; ++p) quellar::VarA[p] = c.A[p];
  for (int s = 1; s <= 12; ++s) {
    quellar::VarD[s] = c.D[s];
    quellar::VarF[s] = c.F[s];
  }
  for (const NativeFormula& f : NativeFormulas(static_cast<int>(set))) {
    const Real native = f.value(c), compiled = quellar::EvaluateCompil(CompiledOf(f));
    if (std::memcmp(&native, &compiled, 10) != 0) {
      std::ostringstream out;
      out.precision(21);
      out << f.text << ": native " << native << ", compiled " << compiled << " at F = (" << c.F[1] << ", " << c.F[2]
          << ", ...)";
      return out.str();
    }
  }
  return "";
}

class NativeFormulaTest : public ::testing::TestWithParam<Set> {};

TEST_P(NativeFormulaTest, GivesTheCompiledBitsAndIsTheNativeFitsModel) {
  const Set set = GetParam();
  const SetShape& shape = ShapeOf(set);
  const SetData data = DataOf(set);
  qtest::HostModel h;
  DescribeForModule(set, data, h);
  h.points.resize(3);  // the compiled formulas do not depend on the points
  ASSERT_EQ(h.CalculInitial().code, 0);
  ASSERT_EQ(h.Status(), 0);

  const NativeFitResult fitted = FitNative(set, data);
  ASSERT_TRUE(fitted.converged) << fitted.stop;
  for (const std::vector<Real>& values : {shape.start, fitted.values}) {
    std::vector<Real> outputs, free;
    ASSERT_TRUE(ComputeNative(set, data, values, outputs, free));
    for (int k = 0; k < data.points; ++k) {
      Cells c{};
      for (size_t p = 0; p < values.size(); ++p) c.A[p + 1] = values[p];
      for (int s = 1; s <= shape.species; ++s) {
        c.D[s] = data.totals[static_cast<size_t>(k * shape.species + s - 1)];
        c.F[s] = free[static_cast<size_t>(k * shape.species + s - 1)];
      }
      ASSERT_EQ(FirstDifference(set, c), "") << "point " << k + 1;
      // the native solution zeroes the module's residuals within the module's own limit, and
      // the native outputs are the module's
      for (int s = 1; s <= shape.species; ++s)
        ASSERT_LE(fabsl(Find(set, Role::FDer, s)->value(c)), shape.species * 1e-12L * c.D[s])
            << "point " << k + 1 << ", species " << s;
      for (int o = 1; o <= shape.outputs; ++o) {
        const Real y = outputs[static_cast<size_t>(k * shape.outputs + o - 1)];
        ASSERT_NEAR(static_cast<double>(Find(set, Role::Res, o)->value(c)), static_cast<double>(y),
                    1e-15 * std::fabs(static_cast<double>(y)))
            << "point " << k + 1 << ", output " << o;
      }
      // the guarded edges: a free value of 0 (divisor at the threshold) or just above it
      if (k == data.points / 2) {
        for (Real edge : {0.0L, 1e-200L, 2e-200L, -1e-3L})
          for (int s = 1; s <= shape.species; ++s) {
            Cells e = c;
            e.F[s] = edge;
            EXPECT_EQ(FirstDifference(set, e), "") << "F" << s << " = " << static_cast<double>(edge);
          }
      }
    }
  }
  h.Fin();
}

INSTANTIATE_TEST_SUITE_P(Sets, NativeFormulaTest, ::testing::ValuesIn(kSets), NameOf);

// The text after `"key":` in the entry of `set` of the scipy reference file, "" when absent.
std::string ReferenceEntry(const std::string& set, const std::string& key) {
  std::ifstream in(std::string(QUELLAR_SOURCE_DIR) + "/bench/scipy/reference/bench_sets.json");
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  size_t at = text.find("\"" + set + "\"");
  if (at != std::string::npos) at = text.find("\"" + key + "\":", at);
  return at == std::string::npos ? "" : text.substr(at + key.size() + 3);
}

// The array under `key` ("null" reads as NaN).
std::vector<double> ReferenceArray(const std::string& set, const std::string& key) {
  const std::string rest = ReferenceEntry(set, key);
  const size_t open = rest.find('['), close = rest.find(']');
  std::vector<double> values;
  if (open == std::string::npos || close == std::string::npos) return values;
  std::stringstream items(rest.substr(open + 1, close - open - 1));
  for (std::string item; std::getline(items, item, ',');)
    values.push_back(item.find("null") != std::string::npos ? std::nan("") : std::strtod(item.c_str(), nullptr));
  return values;
}

class NativeFitTest : public ::testing::TestWithParam<Set> {};

TEST_P(NativeFitTest, ReachesTheScipyReferenceMinimum) {
  const Set set = GetParam();
  const SetShape& shape = ShapeOf(set);
  const NativeFitResult r = FitNative(set, DataOf(set));
  ASSERT_TRUE(r.converged) << r.stop;
  const std::vector<double> values = ReferenceArray(shape.name, "values"), se = ReferenceArray(shape.name, "se");
  ASSERT_EQ(values.size(), r.values.size());
  ASSERT_EQ(se.size(), r.values.size());
  for (size_t p = 0; p < values.size(); ++p) {
    if (!shape.adjustable[p]) {
      EXPECT_EQ(static_cast<double>(r.values[p]), values[p]) << shape.labels[p];
      continue;
    }
    EXPECT_NEAR(static_cast<double>(r.values[p]), values[p], 1e-6 * std::fabs(values[p])) << shape.labels[p];
    EXPECT_NEAR(static_cast<double>(r.se[p]), se[p], 1e-6 * se[p]) << shape.labels[p];
  }
  const double sum = std::strtod(ReferenceEntry(shape.name, "residual_sum").c_str(), nullptr);
  EXPECT_NEAR(static_cast<double>(r.residual_sum), sum, 1e-9 * sum);
}

TEST_P(NativeFitTest, AgreesWithTheModulesFitToAHundredthOfAStandardError) {
  const Set set = GetParam();
  const SetShape& shape = ShapeOf(set);
  const SetData data = DataOf(set);
  const NativeFitResult native = FitNative(set, data);
  ASSERT_TRUE(native.converged) << native.stop;
  qtest::HostModel h;
  DescribeForModule(set, data, h);
  const ModuleFit module = RunModuleFit(h);
  ASSERT_EQ(module.code, 0) << module.failure;
  ASSERT_TRUE(module.converged);
  for (size_t p = 0; p < native.values.size(); ++p) {
    if (!shape.adjustable[p]) continue;
    EXPECT_NEAR(h.Value(static_cast<int>(p) + 1), static_cast<double>(native.values[p]),
                0.01 * static_cast<double>(native.se[p]))
        << shape.labels[p];
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, NativeFitTest, ::testing::ValuesIn(kSets), NameOf);

}  // namespace
}  // namespace qbench
