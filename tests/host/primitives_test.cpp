// The model primitives through the exported functions, as a host calls them: their refusals,
// the solutions and derivatives against closed forms and independent solves, the warm start,
// species whose total is not positive, species-datum points and points of no kind, ties and
// maxima, and the entry points' results with primitive calls between them.
#include "host/primitives_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qtest {
namespace {

using Real = long double;

const char* const kOneToOne = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
const char* const kShift = "A2*F1/D1 + A3*A1*F1*F2/D1";

// ---- closed forms and independent solves --------------------------------------------

// Free host H of the 1:1 model, K H (g - h + H) = h - H, by the root formula that takes no
// difference of nearly equal numbers; the complex is h - H, the free guest g - h + H, and
// dC/dK = H G / (1 + K (H + G)).
Real FreeHost11(Real K, Real h, Real g) {
  const Real b = 1 + K * (g - h), r = std::sqrt(b * b + 4 * K * h);
  return b >= 0 ? 2 * h / (b + r) : (r - b) / (2 * K);
}
Real ComplexByK(Real K, Real h, Real g) {
  const Real H = FreeHost11(K, h, g), G = g - h + H;
  return H * G / (1 + K * (H + G));
}

// A 1:1 NMR titration: host 1 mM, guest from 0 (the guest absent) to 3 mM.
void OneToOneTitration(HostModel& m, double K, int points = 9) {
  m.model = kOneToOne;
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(K), Param(7.0), Param(8.0)};
  m.outputs = {kShift};
  for (int k = 0; k < points; ++k) m.points.push_back(Point('Y', {1e-3, 3e-3 * k / (points - 1)}, {{7.5}}));
}

// A diprotic acid (glycine-like) titrated with a strong base: ligand L (species 1) and the
// proton (species 2), HL = K1 L H, H2L = B2 L H^2, OH = Kw / H. The proton total is
// 2 C_L - C_OH: negative past the second equivalence point. Output: the emf of a glass
// electrode, E0 + 59.16 log10 [H+].
const double kK1 = 3.981071705534973e9, kB2 = 8.912509381337459e11, kKw = 1e-14;
void AcidBaseTitration(HostModel& m) {
  m.model = "F1 + F2 + A1*F1*F2 + A2*F1*F2^2 + A3/F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(kK1), Param(kB2), Param(kKw, 0), Param(400)};
  m.outputs = {"A4 + 59.16*Log10(F2)"};
  for (int k = 0; k <= 15; ++k) {
    const double base = 0.0025 * k;
    m.points.push_back(Point('Y', {0.01, 0.02 - base}, {{0}}));
  }
}

// [H+] of that titration, from the proton balance with L eliminated, by bisection of
// ln [H+] (the balance increases with [H+]).
Real ProtonOf(Real K1, Real B2, Real Kw, Real CL, Real T) {
  Real lo = std::log(1e-20L), hi = std::log(10.0L);
  for (int i = 0; i < 300; ++i) {
    const Real mid = (lo + hi) / 2, H = std::exp(mid);
    const Real L = CL / (1 + K1 * H + B2 * H * H);
    const Real balance = H + L * (K1 * H + 2 * B2 * H * H) - Kw / H - T;
    (balance > 0 ? hi : lo) = mid;
  }
  return std::exp((lo + hi) / 2);
}

// Derivatives d[i] by parameter p against a reference, both scaled by the parameter's
// value (a change of the output per relative change of the parameter): the reference's
// differences of outputs rounded to doubles are good to some 1e-10 of that.
void ExpectDerivativesAgree(const std::vector<double>& d, size_t width, size_t p, const std::vector<double>& want,
                            double value, double tolerance) {
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_LT(std::fabs(value * (d[width * i + p] - want[i])), tolerance * (1 + std::fabs(value * want[i])))
        << "output " << i << " by A" << p + 1 << ": " << d[width * i + p] << " against " << want[i];
}

// Fourth-order central differences of the primitives' outputs at point-major index i by
// parameter p, each value solved again (a check of the derivatives that needs no closed
// form). Leaves the parameters at `values`.
std::vector<double> ResolvedDerivative(const HostModel& m, const std::vector<double>& values, size_t p) {
  const double h = std::ldexp(1.0, std::ilogb(values[p]) - 12);
  const double steps[4] = {-2, -1, 1, 2};
  std::vector<std::vector<double>> y;
  for (double s : steps) {
    std::vector<double> v = values;
    v[p] = values[p] + s * h;
    EXPECT_EQ(SetParameters(v), 0) << Quellar_LastFailure();
    y.push_back(Solve(m).outputs);
  }
  EXPECT_EQ(SetParameters(values), 0);
  std::vector<double> d(y[0].size());
  for (size_t i = 0; i < d.size(); ++i) d[i] = (8 * (y[2][i] - y[1][i]) + (y[0][i] - y[3][i])) / (12 * h);
  return d;
}

// ---- refusals -------------------------------------------------------------------------

struct Call {
  const char* name;
  int entry;
  std::function<int()> run;
};

std::vector<Call> EveryPrimitive() {
  static double values[64], array[64 * 64];
  static int16_t flags[64];
  return {
      {"Quellar_SetParameters", QUELLAR_ENTRY_SET_PARAMETERS, [] { return Quellar_SetParameters(values, 3); }},
      {"Quellar_GetParameters", QUELLAR_ENTRY_GET_PARAMETERS, [] { return Quellar_GetParameters(values, 3); }},
      {"Quellar_SolvePoints", QUELLAR_ENTRY_SOLVE_POINTS, [] { return Quellar_SolvePoints(1, nullptr); }},
      {"Quellar_GetOutputs", QUELLAR_ENTRY_GET_OUTPUTS, [] { return Quellar_GetOutputs(array); }},
      {"Quellar_GetFree", QUELLAR_ENTRY_GET_FREE, [] { return Quellar_GetFree(array); }},
      {"Quellar_GetSolved", QUELLAR_ENTRY_GET_SOLVED, [] { return Quellar_GetSolved(flags); }},
      {"Quellar_OutputDerivatives", QUELLAR_ENTRY_OUTPUT_DERIVATIVES, [] { return Quellar_OutputDerivatives(1, array); }},
      {"Quellar_TrySolvePoints", QUELLAR_ENTRY_TRY_SOLVE_POINTS, [] { return Quellar_TrySolvePoints(1, flags, nullptr); }},
  };
}

// Every primitive is the range error, naming itself, without a model whose formulas all
// compiled: before any Calcul_initial, after one that left a formula error, after Fin. The
// host's floating-point control comes back unchanged from each refusal.
TEST(ModelPrimitives, RefuseWithoutAModel) {
  const FpControlScope unusual(kUnusualHostFp);
  auto expectRefused = [](const char* when) {
    for (const Call& c : EveryPrimitive()) {
      EXPECT_EQ(c.run(), QUELLAR_RANGE_ERROR) << c.name << " " << when;
      EXPECT_EQ(std::string(Quellar_LastFailure()).rfind(std::string(c.name) + ": range error: no model", 0), 0u)
          << Quellar_LastFailure();
      QuellarFailure info{};
      Quellar_LastFailureInfo(&info);
      EXPECT_EQ(info.entry, c.entry) << c.name;
      const FpControl after = ReadFpControl();  // the control words; the flags are the host's
      EXPECT_EQ(after.x87, kUnusualHostFp.x87) << c.name;
      EXPECT_EQ(after.mxcsr & 0xFFC0u, kUnusualHostFp.mxcsr & 0xFFC0u) << c.name;
    }
  };
  expectRefused("before any model");

  HostModel broken;
  OneToOneTitration(broken, 850);
  broken.outputs = {"A2*F1/D1 + Lx(A3)"};
  ASSERT_EQ(broken.CalculInitial().code, 0);
  ASSERT_NE(broken.Status(), 0);
  expectRefused("after a formula error");

  HostModel m;
  OneToOneTitration(m, 850);
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  for (const Call& c : EveryPrimitive()) EXPECT_EQ(c.run(), 0) << c.name << ": " << Quellar_LastFailure();
  ASSERT_EQ(m.Fin().code, 0);
  expectRefused("after Fin");
}

// With a model: the wrong parameter count, a value that is not a finite number, a negative
// thread count and nil arrays are range errors; nil arrays are accepted where nothing is
// written, and a nil count of solved points where it is optional.
TEST(ModelPrimitives, RefuseWrongArguments) {
  HostModel m;
  OneToOneTitration(m, 850);
  ASSERT_EQ(m.CalculInitial().code, 0);
  double v[4] = {900, 7, 8, 0};
  double inf[3] = {900, HUGE_VAL, 8}, nan[3] = {std::nan(""), 7, 8};
  double out[64];
  int16_t needed[9] = {};
  struct Row {
    const char* what;
    std::function<int()> run;
    const char* says;
  } rows[] = {
      {"two values", [&] { return Quellar_SetParameters(v, 2); }, "parameter count 2 is not the model's 3"},
      {"four values", [&] { return Quellar_SetParameters(v, 4); }, "parameter count 4"},
      {"get two", [&] { return Quellar_GetParameters(out, 2); }, "parameter count 2"},
      {"nil values", [&] { return Quellar_SetParameters(nullptr, 3); }, "parameter values address is nil"},
      {"infinite value", [&] { return Quellar_SetParameters(inf, 3); }, "parameter 2 is not a finite number"},
      {"NaN value", [&] { return Quellar_SetParameters(nan, 3); }, "parameter 1 is not a finite number"},
      {"negative threads", [&] { return Quellar_SolvePoints(-1, nullptr); }, "thread count -1"},
      {"negative threads (derivatives)", [&] { return Quellar_OutputDerivatives(-2, out); }, "thread count -2"},
      {"negative threads (trial)", [&] { return Quellar_TrySolvePoints(-3, needed, nullptr); }, "thread count -3"},
      {"nil needed points", [&] { return Quellar_TrySolvePoints(1, nullptr, nullptr); }, "needed points address is nil"},
      {"nil outputs", [&] { return Quellar_GetOutputs(nullptr); }, "outputs address is nil"},
      {"nil free values", [&] { return Quellar_GetFree(nullptr); }, "free values address is nil"},
      {"nil flags", [&] { return Quellar_GetSolved(nullptr); }, "solved flags address is nil"},
      {"nil derivatives", [&] { return Quellar_OutputDerivatives(1, nullptr); }, "derivatives address is nil"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.run(), QUELLAR_RANGE_ERROR) << r.what;
    EXPECT_NE(std::string(Quellar_LastFailure()).find(r.says), std::string::npos) << r.what << ": " << Quellar_LastFailure();
  }
  EXPECT_EQ(GetParameters(m), (std::vector<double>{850, 7, 8})) << "a refused call changes nothing";
  EXPECT_EQ(Quellar_SolvePoints(0, nullptr), 0) << Quellar_LastFailure();
  EXPECT_STREQ(Quellar_LastFailure(), "");
}

// ---- values ------------------------------------------------------------------------

// The 1:1 model against its closed form, from weak to strong binding: free host and guest,
// the shift, and its derivatives by K and both shifts, to far better than 10 digits. Where
// no guest was added its free value is exactly 0 (it has none), and the point is solved.
TEST(ModelPrimitives, OneToOneAgreesWithTheClosedForm) {
  for (double K : {0.5, 850.0, 2.0e7}) {
    SCOPED_TRACE("K = " + std::to_string(K));
    HostModel m;
    OneToOneTitration(m, 100);
    ASSERT_EQ(m.CalculInitial().code, 0);
    const std::vector<double> values = {K, 7.2, 8.6};
    ASSERT_EQ(SetParameters(values), 0);
    const Solution s = Solve(m, 1, true);
    ASSERT_EQ(s.code, 0) << s.failure;
    EXPECT_EQ(s.solved, 9);
    for (size_t k = 0; k < m.points.size(); ++k) {
      SCOPED_TRACE("point " + std::to_string(k + 1));
      const Real h = m.points[k].data[0], g = m.points[k].data[1];
      const Real H = FreeHost11(K, h, g), C = h - H, dC = ComplexByK(K, h, g);
      EXPECT_NE(s.flags[k], 0);
      EXPECT_LT(Relative(s.free[2 * k], H), 1e-15);
      if (g == 0) {
        EXPECT_EQ(s.free[2 * k + 1], 0.0);
      } else {
        EXPECT_LT(Relative(s.free[2 * k + 1], g - h + H), 1e-15);
      }
      EXPECT_LT(Relative(s.outputs[k], (7.2L * H + 8.6L * C) / h), 1e-15);
      const Real want[3] = {(8.6L - 7.2L) * dC / h, H / h, C / h};
      for (int p = 0; p < 3; ++p)
        EXPECT_LT(std::fabs(s.derivatives[3 * k + p] - want[p]), 1e-12 * std::fabs(want[p]) + 1e-300) << "by A" << p + 1;
    }
  }
}

// A point is solved from its last solution. At A1 = -1, A2 = -3 the one positive root is 3;
// at A1 = -2, A2 = 3 there are two, 1 and 3. Solved there from its last solution the point
// stays at 3; solved there for the first time (from Calcul_initial's solution, which its sweeps
// found from the bound 2) it finds 1.
TEST(ModelPrimitives, PointsStartFromTheirLastSolution) {
  auto describe = [](HostModel& m, double a1, double a2) {
    m.model = "F1^3/3 + A1*F1^2 + A2*F1";  // residual F1 (F1^2 + 2 A1 F1 + A2)
    m.species = {{"D1", ""}};
    m.parameters = {Param(a1), Param(a2)};
    m.outputs = {"F1"};
    m.points = {Point('Y', {2.0}, {{1}})};
  };
  {
    HostModel m;
    describe(m, -1, -3);
    ASSERT_EQ(m.CalculInitial().code, 0);
    EXPECT_EQ(Solve(m).free, std::vector<double>{3.0});
    ASSERT_EQ(SetParameters({-2, 3}), 0);
    EXPECT_EQ(Solve(m).free, std::vector<double>{3.0}) << "from the last solution";
  }
  HostModel fresh;
  describe(fresh, -2, 3);
  ASSERT_EQ(fresh.CalculInitial().code, 0);
  EXPECT_EQ(Solve(fresh).free, std::vector<double>{1.0}) << "from Calcul_initial's solution";
}

// Past the second equivalence point the proton total is negative: [H+] is positive and tiny,
// [OH-] large, and the emf follows; every point is solved and no free value is 0 or 1e-200.
// The entry points, which bound every free value by its total, give those points 0.
TEST(ModelPrimitives, NegativeProtonTotalIsSolvedAsItIs) {
  HostModel m;
  AcidBaseTitration(m);
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  const std::vector<PointRecord> module = m.FilePoints();
  const Solution s = Solve(m, 1, true);
  ASSERT_EQ(s.code, 0) << s.failure;
  EXPECT_EQ(s.solved, 16);
  for (size_t k = 0; k < m.points.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k + 1));
    const Real T = m.points[k].data[1];
    const Real H = ProtonOf(kK1, kB2, kKw, 0.01L, T);
    EXPECT_NE(s.flags[k], 0);
    EXPECT_GT(s.free[2 * k + 1], 1e-14);
    // At the first equivalence point the balance is nearly flat in [H+]: the reference
    // bisection itself is good to some 1e-13 there.
    EXPECT_LT(Relative(s.free[2 * k + 1], H), 1e-12);
    EXPECT_LT(Relative(s.free[2 * k], 0.01L / (1 + kK1 * H + kB2 * H * H)), 1e-12);
    EXPECT_LT(std::fabs(s.outputs[k] - (400 + 59.16L * std::log10(H))), 1e-10);
    if (T < 0) {
      EXPECT_LT(module[k].computed[0], -10000) << "the entry points give [H+] 1e-200";
    }
  }
  // The derivatives agree with differences of points solved again, also past equivalence.
  const std::vector<double> values = {kK1, kB2, kKw, 400};
  for (size_t p : {0u, 1u, 2u, 3u})
    ExpectDerivativesAgree(s.derivatives, 4, p, ResolvedDerivative(m, values, p), values[p], 1e-8);
}

// A species whose total is negative and whose equation has no negative term has no
// solution: the point is flagged unsolved and not counted, its outputs and derivatives 0;
// the other points are solved as usual.
TEST(ModelPrimitives, PointWithoutSolutionIsFlagged) {
  HostModel m;
  OneToOneTitration(m, 850, 3);
  m.points.push_back(Point('Y', {1e-3, -1e-3}, {{7.5}}));
  ASSERT_EQ(m.CalculInitial().code, 0);
  const Solution s = Solve(m, 1, true);
  ASSERT_EQ(s.code, 0) << s.failure;
  EXPECT_EQ(s.solved, 3);
  EXPECT_EQ(s.flags, (std::vector<int16_t>{-1, -1, -1, 0}));
  EXPECT_EQ(s.outputs[3], 0.0);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(s.derivatives[9 + p], 0.0);
  for (int k = 0; k < 3; ++k) EXPECT_GT(s.derivatives[3 * k + 1], 0.0);
}

// A species-datum point is solved at its data as read from the point file, without the
// search that the entry points make; a point of no kind is not solved (flag 0, free values,
// outputs and derivatives 0).
TEST(ModelPrimitives, DatumPointsAtTheirDataAndPointsOfNoKindSkipped) {
  HostModel m;
  OneToOneTitration(m, 2e4, 3);
  m.points.push_back(Point('1', {0.4e-3, 1e-3}, {{7.6}}));
  m.points.push_back(Point('X', {1e-3, 1e-3}, {{7.6}}));
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_NE(m.FilePoints()[3].data[0], 0.4e-3) << "the entry points searched the datum";
  const Solution s = Solve(m, 1, true);
  ASSERT_EQ(s.code, 0) << s.failure;
  EXPECT_EQ(s.solved, 4);
  EXPECT_EQ(s.flags[3], -1);
  const Real H = FreeHost11(2e4, 0.4e-3, 1e-3);
  EXPECT_LT(Relative(s.free[6], H), 1e-15);
  EXPECT_LT(Relative(s.outputs[3], (7.0L * H + 8.0L * (0.4e-3L - H)) / 0.4e-3L), 1e-15);
  EXPECT_EQ(s.flags[4], 0);
  EXPECT_EQ(s.free[8], 0.0);
  EXPECT_EQ(s.free[9], 0.0);
  EXPECT_EQ(s.outputs[4], 0.0);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(s.derivatives[12 + p], 0.0);
}

// The model's ties and maxima apply to the values set, in parameter order, as the module
// applies them; a tied parameter's derivative column is 0, and the derivatives by the
// others carry the tied parameters with them.
TEST(ModelPrimitives, TiesAndMaximaApplyToTheValuesSet) {
  HostModel m;
  OneToOneTitration(m, 850, 5);
  // A4 follows A3 - A2 (the complexation shift), A1 has a maximum of 2000.
  m.parameters = {Param(850, -1, "2000"), Param(7.0), Param(8.0), Param(1.0, -1, "", "A3 - A2")};
  m.outputs = {kShift, "A2*F2/D2 + A4*A1*F1*F2/D2"};
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  EXPECT_EQ(GetParameters(m), (std::vector<double>{850, 7, 8, 1})) << "the module's values at the start";

  ASSERT_EQ(SetParameters({5000, 7.25, 8.5, 123}), 0);
  EXPECT_EQ(GetParameters(m), (std::vector<double>{2000, 7.25, 8.5, 1.25}));
  const std::vector<double> values = {1500, 7.25, 8.5, 0};
  ASSERT_EQ(SetParameters(values), 0);
  const Solution s = Solve(m, 1, true);
  ASSERT_EQ(s.code, 0) << s.failure;
  for (size_t p : {0u, 1u, 2u})
    ExpectDerivativesAgree(s.derivatives, 4, p, ResolvedDerivative(m, values, p), values[p], 1e-8);
  for (size_t i = 0; i < s.outputs.size(); ++i) EXPECT_EQ(s.derivatives[4 * i + 3], 0.0) << i;
}

// A species with a Maximum formula is held there when its root lies above it, as the entry
// points hold it: the primitives' outputs agree with theirs, and the derivatives follow
// the bound.
TEST(ModelPrimitives, SpeciesHeldAtItsMaximum) {
  HostModel m;
  OneToOneTitration(m, 300, 5);
  m.species[0].maximum = "A4*D1";
  m.parameters.push_back(Param(0.8, 0));
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  const std::vector<PointRecord> module = m.FilePoints();
  const Solution s = Solve(m, 1, true);
  ASSERT_EQ(s.code, 0) << s.failure;
  EXPECT_EQ(s.solved, 5);
  EXPECT_EQ(s.free[0], 0.8e-3) << "no guest: the host would be free, its bound holds it";
  for (size_t k = 0; k < m.points.size(); ++k) EXPECT_LT(Relative(s.outputs[k], module[k].computed[0]), 1e-10) << k;
  const std::vector<double> values = {300, 7, 8, 0.8};
  for (size_t p : {0u, 3u}) ExpectDerivativesAgree(s.derivatives, 4, p, ResolvedDerivative(m, values, p), values[p], 1e-8);
}

// ---- larger models ----------------------------------------------------------------------

// Competition of two hosts (species 1, 4) for an indicator (2) and a competitor (3), followed
// by two absorbances: four species, ten parameters, two outputs.
void Competition(HostModel& m, int points) {
  m.model =
      "F1 + F2 + F3 + F4 + A1*F1*F2 + A2*F1*F3 + A3*F4*F2 + A4*F4*F3 - D1*Ln(F1) - D2*Ln(F2) - D3*Ln(F3) - "
      "D4*Ln(F4)";
  m.species = {{"D1", ""}, {"D2", ""}, {"D3", ""}, {"D4", ""}};
  m.parameters = {Param(5e4), Param(8e3), Param(2e5), Param(1.5e3), Param(1e4, 0),
                  Param(6e4, 0),  Param(1.5e5, 0), Param(500, 0), Param(2500, 0), Param(1500, 0)};
  m.outputs = {"A5*F2 + A6*A1*F1*F2 + A7*A3*F4*F2", "A8*F3 + A9*A2*F1*F3 + A10*A4*F4*F3"};
  for (int k = 0; k < points; ++k)
    m.points.push_back(Point('Y', {2e-4 * k / (points - 1), 2e-5, 1e-4, 1e-5}, {{1.0}, {0.05}}));
}

// The primitives' outputs agree with the entry points' where both solve the same points:
// at the model's starting values, to within the entry points' solve tolerance.
TEST(ModelPrimitives, OutputsAgreeWithTheEntryPoints) {
  HostModel m;
  Competition(m, 40);
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  const std::vector<PointRecord> module = m.FilePoints();
  const Solution s = Solve(m);
  ASSERT_EQ(s.code, 0) << s.failure;
  EXPECT_EQ(s.solved, 40);
  for (size_t k = 0; k < module.size(); ++k)
    for (size_t o = 0; o < 2; ++o) EXPECT_LT(Relative(s.outputs[2 * k + o], module[k].computed[o]), 1e-9) << k << " " << o;
}

// The results do not depend on the number of threads: the same bits at 1, 2 and 8 threads
// (and the default), at the starting values, after a change of them, at values where Newton
// fails at every point (two constants negative, as a fit's first trial step may ask: the
// points go to the module's own solve, and Newton from it), and back at good values.
TEST(ModelPrimitives, ResultsDoNotDependOnTheThreadCount) {
  const std::vector<double> good = {6e4, 7e3, 2.5e5, 1.2e3, 1.1e4, 5.5e4, 1.6e5, 450, 2600, 1400};
  const std::vector<double> negative = {61310.7, -59918.2, 88370.6, -2576.29, 1e4, 6e4, 1.5e5, 500, 2500, 1500};
  std::vector<Solution> first, second, third, fourth;
  for (int threads : {1, 2, 8, 0}) {
    HostModel fresh;
    Competition(fresh, 120);
    ASSERT_EQ(fresh.CalculInitial().code, 0);
    first.push_back(Solve(fresh, threads, true));
    ASSERT_EQ(SetParameters(good), 0);
    second.push_back(Solve(fresh, threads, true));
    ASSERT_EQ(SetParameters(negative), 0);
    third.push_back(Solve(fresh, threads, true));
    ASSERT_EQ(SetParameters(good), 0);
    fourth.push_back(Solve(fresh, threads, true));
  }
  for (size_t i = 1; i < first.size(); ++i) {
    EXPECT_EQ(first[i], first[0]) << "run " << i;
    EXPECT_EQ(second[i], second[0]) << "run " << i;
    EXPECT_EQ(third[i], third[0]) << "run " << i;
    EXPECT_EQ(fourth[i], fourth[0]) << "run " << i;
  }
  EXPECT_EQ(first[0].code, 0) << first[0].failure;
  EXPECT_EQ(first[0].solved, 120);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(third[0].code, 0) << third[0].failure;
  EXPECT_EQ(third[0].flags[0], 0) << "without the first host the point has no root";
  // Back at the good values every point is solved again, to its solution there.
  EXPECT_EQ(fourth[0].solved, 120);
  for (size_t k = 0; k < second[0].outputs.size(); ++k)
    EXPECT_LT(Relative(fourth[0].outputs[k], second[0].outputs[k]), 1e-15) << k;
}

// A trial solve that every point solves is the solve, to the bit, and its solutions are the
// starts of the next solve. One that gives up (a needed point without a root: the first host
// absent at two negative constants; here the last point, so that one thread solves every other
// point first) leaves every point unsolved, with outputs and derivatives 0 and the free values
// of its last solution, and the next solve is what it would have been without the trial. A
// point without a root that is not needed does not stop it. The same on 1, 2 and 8 threads.
TEST(ModelPrimitives, TrialSolveGivesUpAtANeededPointWithoutARoot) {
  const std::vector<double> good = {6e4, 7e3, 2.5e5, 1.2e3, 1.1e4, 5.5e4, 1.6e5, 450, 2600, 1400};
  const std::vector<double> near = {6.1e4, 6.9e3, 2.45e5, 1.25e3, 1.1e4, 5.5e4, 1.6e5, 450, 2600, 1400};
  const std::vector<double> negative = {61310.7, -59918.2, 88370.6, -2576.29, 1e4, 6e4, 1.5e5, 500, 2500, 1500};
  auto describe = [](HostModel& m) {
    Competition(m, 60);
    std::reverse(m.points.begin(), m.points.end());  // the point without the first host last
  };
  const std::vector<int16_t> every(60, 1);

  // The reference: plain solves at good, negative and near, and at good then near alone.
  HostModel r;
  describe(r);
  ASSERT_EQ(r.CalculInitial().code, 0);
  ASSERT_EQ(SetParameters(good), 0);
  const Solution atGood = Solve(r, 1, true);
  ASSERT_EQ(SetParameters(negative), 0);
  const Solution atNegative = Solve(r, 1, true);
  ASSERT_EQ(r.Fin().code, 0);
  HostModel r2;
  describe(r2);
  ASSERT_EQ(r2.CalculInitial().code, 0);
  ASSERT_EQ(SetParameters(good), 0);
  ASSERT_EQ(Solve(r2).solved, 60);
  ASSERT_EQ(SetParameters(near), 0);
  const Solution atNear = Solve(r2, 1, true);
  ASSERT_EQ(r2.Fin().code, 0);
  ASSERT_EQ(atGood.solved, 60);
  ASSERT_EQ(atNegative.flags.back(), 0) << "the point without the first host has no root there";
  ASSERT_GT(atNegative.solved, 50);
  std::vector<int16_t> solvable(60);
  for (size_t k = 0; k < solvable.size(); ++k) solvable[k] = atNegative.flags[k] != 0 ? 1 : 0;

  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    HostModel m;
    describe(m);
    ASSERT_EQ(m.CalculInitial().code, 0);
    ASSERT_EQ(SetParameters(good), 0);
    EXPECT_EQ(TrySolve(m, every, threads, true), atGood);

    ASSERT_EQ(SetParameters(negative), 0);
    const Solution given = TrySolve(m, every, threads, true);
    EXPECT_EQ(given.code, 0) << given.failure;
    EXPECT_EQ(given.solved, -1);
    EXPECT_EQ(given.flags, std::vector<int16_t>(60, 0));
    EXPECT_EQ(given.outputs, std::vector<double>(120, 0.0));
    EXPECT_EQ(given.derivatives, std::vector<double>(atGood.derivatives.size(), 0.0));
    EXPECT_EQ(given.free, atGood.free) << "the free values of the last solution";

    ASSERT_EQ(SetParameters(near), 0);
    EXPECT_EQ(Solve(m, threads, true), atNear) << "as if the trial had not been";

    // Not needed, the point without a root does not stop the trial: the solve at those values.
    HostModel n;
    describe(n);
    ASSERT_EQ(n.CalculInitial().code, 0);
    ASSERT_EQ(SetParameters(good), 0);
    ASSERT_EQ(Solve(n, threads).solved, 60);
    ASSERT_EQ(SetParameters(negative), 0);
    EXPECT_EQ(TrySolve(n, solvable, threads, true), atNegative);
  }
}

// What a host reads of a model after each call of the entry points: the numbers of the call
// record, the texts and numbers of the blocks, and the point file, byte for byte.
std::string Transcript(HostModel& m, const CallResult& r) {
  std::string t = std::to_string(r.code) + " " + r.failure + "\n";
  t.append(reinterpret_cast<const char*>(m.record) + 16, QR_OUTPUT_TEXT - 16);
  t.append(reinterpret_cast<const char*>(m.record) + QR_NUPLETS, QUELLAR_CALL_RECORD_SIZE - QR_NUPLETS);
  for (int o = 1; o <= static_cast<int>(m.outputs.size()); ++o) t += m.OutputText(o) + "\n";
  t.append(reinterpret_cast<const char*>(m.parameter_block) + QP_VALUE, QUELLAR_PARAMETER_BLOCK_SIZE - QP_VALUE);
  for (int p = 1; p <= static_cast<int>(m.parameters.size()); ++p) t += m.ParameterMaximumText(p) + m.EqualText(p) + "\n";
  t += m.ModelText() + "\n";
  for (int s = 1; s <= static_cast<int>(m.species.size()); ++s) t += m.TotalText(s) + m.DerivativeText(s) + "\n";
  for (const PointRecord& p : m.FilePoints()) {
    const auto bytes = EncodePoint(p);
    t.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return t;
}

// Van 't Hoff titrations at three temperatures, a tie, a maximum, a species-datum point, a
// point without a solution.
void VantHoff(HostModel& m) {
  m.model = "F1 + F2 + A1*Exp(A2*(1/P1 - 1/298.15))*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(800, -1, "1.0e5"), Param(1500), Param(6.8), Param(7.6), Param(3.5),
                  Param(4.3, 0, "", "A5 + A4 - A3")};
  m.conditions = 1;
  m.outputs = {"A3*F1/D1 + A4*(D1 - F1)/D1", "A5*F1/D1 + A6*(D1 - F1)/D1"};
  uint64_t seed = 7;
  Noise noise(seed);
  for (double T : {288.15, 298.15, 308.15})
    for (int k = 1; k <= 6; ++k) {
      const double K = 1500 * std::exp(3000 * (1 / T - 1 / 298.15)), h = 1e-3, g = 0.5e-3 * k;
      const double H = static_cast<double>(FreeHost11(K, h, g));
      const double a = (6.9 * H + 7.45 * (h - H)) / h + 0.002 * noise.Normal(), b = a - 3.3;
      m.points.push_back(Point('Y', {h, g}, {{a}, {b}}, {T}));
    }
  m.points.push_back(Point('2', {1e-3, 0}, {{7.3}, {4.0}}, {298.15}));
  // A negative guest total: the entry points take it as 0, the primitives find no solution and
  // try the module's own solve (at their parameter values) before they give up.
  m.points.push_back(Point('Y', {1e-3, -1e-3}, {{6.9}, {3.6}}, {298.15}));
}

// The derivatives through a parameter inside a function of a condition (K(T) = A1 Exp(A2
// (1/T - 1/298.15))), through the tie A6 = A5 + A4 - A3, and at a species-datum point, agree
// with differences of points solved again.
TEST(ModelPrimitives, DerivativesThroughFunctionsConditionsAndTies) {
  HostModel m;
  VantHoff(m);
  ASSERT_EQ(m.CalculInitial().code, 0);
  const std::vector<double> values = {1400, 2800, 6.85, 7.5, 3.55, 0};
  ASSERT_EQ(SetParameters(values), 0);
  const std::vector<double> tied = GetParameters(m);
  EXPECT_NEAR(tied[5], 4.2, 1e-15);
  const Solution s = Solve(m, 2, true);
  ASSERT_EQ(s.code, 0) << s.failure;
  std::vector<double> d = s.derivatives;
  for (size_t i = 0; i < d.size(); ++i)
    if (s.flags[i / 12] == 0) d[i] = 0;  // the reference has no derivatives at the unsolved point
  for (size_t p : {0u, 1u, 2u, 3u, 4u}) {
    std::vector<double> want = ResolvedDerivative(m, tied, p);
    ExpectDerivativesAgree(d, 6, p, want, tied[p], 1e-8);
  }
  for (size_t i = 0; i < s.outputs.size(); ++i) EXPECT_EQ(s.derivatives[6 * i + 5], 0.0) << i;
}

// Primitive calls between the entry points change nothing that the entry points compute:
// a whole fit gives the same bytes after every call with and without them.
TEST(ModelPrimitives, EntryPointsComputeTheSameWithPrimitivesBetweenThem) {
  auto run = [](bool primitives) {
    HostModel m;
    VantHoff(m);
    std::vector<std::string> transcript;
    auto between = [&](double shift) {
      if (!primitives) return;
      ASSERT_EQ(SetParameters({1200 + shift, 2500, 6.85, 7.5 + shift / 1e4, 3.6, 0}), 0);
      const Solution s = Solve(m, 2, true);
      ASSERT_EQ(s.code, 0) << s.failure;
      ASSERT_EQ(s.solved, 19);
      ASSERT_EQ(s.flags.back(), 0);
    };
    transcript.push_back(Transcript(m, m.CalculInitial()));
    m.Set<int16_t>(QR_ITERATE, -1);
    for (int i = 0; i < 6; ++i) {
      between(100.0 * i);
      transcript.push_back(Transcript(m, m.ChangementParametres()));
    }
    between(-300);
    m.Set<int16_t>(QR_CONVERGED, -1);
    transcript.push_back(Transcript(m, m.CalculFinal()));
    between(50);
    transcript.push_back(Transcript(m, m.Fin()));
    return transcript;
  };
  const std::vector<std::string> plain = run(false), mixed = run(true);
  ASSERT_EQ(plain.size(), mixed.size());
  EXPECT_NE(plain[1], plain[2]) << "the fit moves";
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], mixed[i]) << "after call " << i + 1;
}

}  // namespace
}  // namespace qtest
