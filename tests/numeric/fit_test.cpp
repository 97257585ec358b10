// Sensitivities of a solved point, the damped parameter step and the standard deviations,
// driven on the tables with compiled internal-form formulas (tests/numeric/fit_fixture.h).
#include "fit_fixture.h"

#include "numeric/fit.h"
#include "numeric/linalg.h"
#include "numeric/solver.h"
#include "numeric/threads.h"
#include "platform/fpenv.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace quellar {
namespace {

using namespace fit_test;

bool SameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

// ---- literal references: whole copies of the point, as the algorithm is written ------

DataPoint RefUp, RefDown;

void ReferenceSpecies(const DataPoint& P, uint8_t& Count, Matrix& J, Matrix& K) {
  long c = 0;
  for (long i = 1; i <= BasicData.NEspeces; ++i) {
    if (Le(P.Free[i], kTiny)) continue;
    ++c;
    RefUp = P;
    RefUp.Free[i] = RefUp.Free[i] * 1.01L;
    RefDown = P;
    RefDown.Free[i] = RefDown.Free[i] * 0.99L;
    EvaluateDerivatives(RefUp);
    EvaluateDerivatives(RefDown);
    long k = 0;
    for (long j = 1; j <= BasicData.NEspeces; ++j) {
      if (Le(P.Free[j], kTiny)) continue;
      ++k;
      J[k][c] = (RefUp.WorkVector[k] - RefDown.WorkVector[k]) * 0.5L / (0.01L * P.Free[i]);
    }
    for (long o = 1; o <= BasicData.NSorties; ++o)
      K[o][c] = (EvaluateOutput(RefUp, o) - EvaluateOutput(RefDown, o)) * 0.5L / (0.01L * P.Free[i]);
  }
  Count = static_cast<uint8_t>(c);
}

void ReferenceParameter(uint8_t p, const DataPoint& P, Vector& r, Vector& d) {
  Parameter& par = ParameterList[p];
  const Real v = par.Value;
  par.Value = 0.99L * v;
  if (!Ge(par.Value, kTiny)) par.Value = kTiny;
  const Real low = par.Value;
  if (!ApplyParameterConstraints()) AddStatus(1);
  RefDown = P;
  EvaluateDerivatives(RefDown);
  Real yDown[13], yUp[13];
  for (long o = 1; o <= BasicData.NSorties; ++o) yDown[o] = EvaluateOutput(RefDown, o);
  par.Value = 1.01L * v;
  if (par.Max != nullptr && !Ge(par.MaxValue, par.Value)) par.Value = par.MaxValue;
  const Real step = par.Value - low;
  if (!ApplyParameterConstraints()) AddStatus(1);
  RefUp = P;
  EvaluateDerivatives(RefUp);
  for (long o = 1; o <= BasicData.NSorties; ++o) yUp[o] = EvaluateOutput(RefUp, o);
  long k = 0;
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    if (Le(P.Free[s], kTiny)) continue;
    ++k;
    r[k] = -(RefUp.WorkVector[k] - RefDown.WorkVector[k]) / step;
  }
  for (long o = 1; o <= BasicData.NSorties; ++o) d[o] = (yUp[o] - yDown[o]) / step;
  par.Value = v;
  if (!ApplyParameterConstraints()) AddStatus(1);
}

class FitTables : public ::testing::Test {
 protected:
  // The flags of earlier tests' faults would be read as faults of this one.
  void SetUp() override {
    ClearFaults();
    BindingModel(10, 150, 7.5L, 8.9L);
  }
  void TearDown() override { ResetModuleState(); }
};

// The sensitivities evaluate perturbed free values in the cells instead of copying whole
// points: they must give the very bits of the literal whole-copy computation, also where a
// perturbation makes a species inactive (0.99 times a free value just above 1e-200) and
// the copy's work vector then shows entries of the point itself.
TEST_F(FitTables, SensitivitiesGiveTheBitsOfWholeCopies) {
  struct Case {
    const char* name;
    Real free1, free2;
  };
  const Case cases[] = {
      {"solved point", Points[3].Free[1], Points[3].Free[2]},
      {"species 2 inactive", Points[3].Free[1], 0},
      {"species 1 lost by the lower copy", 1.005e-200L, Points[3].Free[2]},
      {"species 1 not a number", std::numeric_limits<Real>::quiet_NaN(), Points[3].Free[2]},
  };
  Compile(ParameterList[3].Condition, Internal("+Ab*$1", {1.25L}));  // A3 tied to A2
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataPoint& P = Points[3];
    P.Free[1] = c.free1;
    P.Free[2] = c.free2;
    for (long k = 1; k <= 30; ++k) P.WorkVector[k] = 1000 + k;  // seen through a shrunken copy
    static DataPoint before;
    before = P;
    uint8_t n = 0, nRef = 0;
    Matrix J, K, JRef, KRef;
    SpeciesSensitivities(P, n, J, K);
    ReferenceSpecies(P, nRef, JRef, KRef);
    ASSERT_EQ(n, nRef);
    for (long r = 1; r <= n; ++r)
      for (long col = 1; col <= n; ++col) EXPECT_TRUE(SameBits(J[r][col], JRef[r][col])) << r << "," << col;
    for (long col = 1; col <= n; ++col) EXPECT_TRUE(SameBits(K[1][col], KRef[1][col])) << col;
    for (uint8_t p = 1; p <= 3; ++p) {
      Vector r, d, rRef, dRef;
      ParameterSensitivities(p, P, r, d);
      const Real valueAfter = ParameterList[3].Value;
      ReferenceParameter(p, P, rRef, dRef);
      EXPECT_TRUE(SameBits(ParameterList[3].Value, valueAfter));
      for (long k = 1; k <= n; ++k) EXPECT_TRUE(SameBits(r[k], rRef[k])) << "p " << int(p) << " k " << k;
      EXPECT_TRUE(SameBits(d[1], dRef[1])) << "p " << int(p);
    }
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&before), static_cast<const void*>(&P), sizeof P), 0)
        << "the point is never changed";
    EXPECT_EQ(Control.Status, 0);
  }
}

// Against the analytic derivatives of the 1:1 model: the central differences over 0.02
// times the variable are exact for terms linear in it and within 1e-4 for 1/F.
TEST_F(FitTables, SensitivitiesAgreeWithTheModelsDerivatives) {
  const DataPoint& P = Points[4];
  const Real K1 = ParameterList[1].Value, f1 = P.Free[1], f2 = P.Free[2];
  uint8_t n = 0;
  Matrix J, K;
  SpeciesSensitivities(P, n, J, K);
  ASSERT_EQ(n, 2);
  EXPECT_NEAR(static_cast<double>(J[1][1] / (P.Data[1] / (f1 * f1))), 1, 2e-4);
  EXPECT_NEAR(static_cast<double>(J[1][2] / K1), 1, 1e-15);
  EXPECT_NEAR(static_cast<double>(J[2][1] / K1), 1, 1e-15);
  EXPECT_NEAR(static_cast<double>(J[2][2] / (P.Data[2] / (f2 * f2))), 1, 2e-4);
  const Real a2 = ParameterList[2].Value, a3 = ParameterList[3].Value;
  EXPECT_NEAR(static_cast<double>(K[1][1] / ((a2 + a3 * K1 * f2) / P.Data[1])), 1, 1e-15);
  EXPECT_NEAR(static_cast<double>(K[1][2] / (a3 * K1 * f1 / P.Data[1])), 1, 1e-15);

  // Output derivatives with the free variables following the parameters, against the
  // closed-form solution differentiated numerically with a tiny step.
  Matrix D;
  OutputSensitivities(P, D);
  ASSERT_EQ(Control.Status, 0);
  auto shift = [&](Real k, Real s1, Real s2) {
    const Real h = FreeHost(k, P.Data[1], P.Data[2]);
    return (s1 * h + s2 * (P.Data[1] - h)) / P.Data[1];
  };
  const Real e = 1e-6L * K1;
  const Real dK = (shift(K1 + e, a2, a3) - shift(K1 - e, a2, a3)) / (2 * e);
  EXPECT_NEAR(static_cast<double>(D[1][1] / dK), 1, 1e-3);
  EXPECT_NEAR(static_cast<double>(D[1][2] / (f1 / P.Data[1])), 1, 1e-12);
  EXPECT_NEAR(static_cast<double>(D[1][3] / ((P.Data[1] - f1) / P.Data[1])), 1, 1e-9);
}

// The perturbed values of a parameter: restored afterwards; 1e-200 as the lowest value; a
// maximum that clamps the upper value (one-sided quotient); a step of 0 (derivatives 0);
// the tied parameters following through the constraints.
TEST_F(FitTables, ParameterPerturbations) {
  const DataPoint& P = Points[5];
  const Real f1 = P.Free[1], h = P.Data[1];
  struct Case {
    const char* name;
    Real value;
    bool withMax;
    Real maxValue;
    Real a3;
    Real expected;  // derivative of the output by A2
  };
  const Case cases[] = {
      {"plain", 7.5L, false, 0, 8.9L, f1 / h},
      // A3 = 0 so that a change of 1e-200 in A2 shows in the output.
      {"value 0: between 1e-200 and 0", 0, false, 0, 0, f1 / h},
      {"value at its maximum: one-sided", 7.5L, true, 7.5L, 8.9L, f1 / h},
      {"maximum at 0.99 times the value: step 0", 7.5L, true, 0.99L * 7.5L, 8.9L, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control.Status = 0;
    ParameterList[2].Value = c.value;
    ParameterList[3].Value = c.a3;
    ParameterList[2].Adjustable = kTrue16;
    BasicData.AJPM = 3;
    static int maxFormula = 0;
    if (c.withMax)
      Compile(ParameterList[2].Max, Internal("+$1", {Real(++maxFormula)}));
    else
      Release(ParameterList[2].Max);
    ParameterList[2].MaxValue = c.maxValue;
    Vector r, d;
    r[1] = r[2] = 12345;
    ParameterSensitivities(2, P, r, d);
    EXPECT_NEAR(static_cast<double>(d[1]), static_cast<double>(c.expected), 1e-12);
    EXPECT_FALSE(std::isnan(r[1]) || std::isnan(r[2]));
    EXPECT_EQ(r[1], 0);  // the Der values do not depend on A2
    EXPECT_EQ(r[2], 0);
    if (c.withMax && c.maxValue < c.value) {
      EXPECT_EQ(ParameterList[2].Value, c.maxValue) << "the restored value meets its maximum";
      EXPECT_EQ(ParameterList[2].Adjustable, 0);
    } else {
      EXPECT_TRUE(SameBits(ParameterList[2].Value, c.value));
    }
  }
  // A parameter tied to A2 follows it: the output then moves by F1/D1 + (D1 - F1)/D1 = 1.
  Release(ParameterList[2].Max);
  ParameterList[2].Value = 7.5L;
  Compile(ParameterList[3].Condition, Internal("+Ab"));
  Vector r, d;
  ParameterSensitivities(2, P, r, d);
  EXPECT_NEAR(static_cast<double>(d[1]), 1, 1e-12);
}

// A point without active species: Count 0 and no entry written; the parameter
// sensitivities write the output vector only; the step reports the empty system.
TEST_F(FitTables, PointWithoutActiveSpecies) {
  DataPoint& P = Points[2];
  P.Free[1] = 0;
  P.Free[2] = -1;
  Matrix J, K;
  J[1][1] = K[1][1] = 777;
  uint8_t n = 9;
  SpeciesSensitivities(P, n, J, K);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(J[1][1], 777);
  EXPECT_EQ(K[1][1], 777);
  Vector r, d;
  r[1] = 777;
  d[1] = 777;
  ParameterSensitivities(2, P, r, d);
  EXPECT_EQ(r[1], 777);
  EXPECT_NE(d[1], 777);
  Matrix N;
  Vector g, step;
  step[1] = step[2] = step[3] = 555;
  ParameterStep(N, g, step);
  EXPECT_EQ(Control.Status, 3) << "order 0 adds 1 for each of the three adjustable parameters";
  EXPECT_EQ(step[1], 555);
}

// With A1 fixed the outputs are linear in A2 and A3, so one undamped step lands on the
// linear least-squares solution, which the test computes from its own 2 by 2 system.
TEST_F(FitTables, UndampedStepSolvesTheLinearProblem) {
  ParameterList[1].Adjustable = kFalse16;
  BasicData.AJPM = 2;
  for (long k = 1; k <= BasicData.NData; ++k) {
    DataPoint& P = Points[k];
    P.Computed[1] = EvaluateOutput(P, 1);
    P.Weight[1] = 1 + 0.1L * static_cast<Real>(k % 3);
  }
  Points[6].Use = 'N';  // solved, but in no sum
  Points[6].Mean[1] = 1e6L;
  Points[7].ReplicateCount[1] = 0;  // no observation: no contribution
  Points[7].Mean[1] = 1e6L;
  Real s11 = 0, s12 = 0, s22 = 0, t1 = 0, t2 = 0;
  for (long k = 1; k <= BasicData.NData; ++k) {
    const DataPoint& P = Points[k];
    if (P.Use != 'Y' || P.ReplicateCount[1] == 0) continue;
    const Real x = P.Free[1] / P.Data[1], y = (P.Data[1] - P.Free[1]) / P.Data[1], w = P.Weight[1];
    s11 += w * x * x;
    s12 += w * x * y;
    s22 += w * y * y;
    t1 += w * x * P.Mean[1];
    t2 += w * y * P.Mean[1];
  }
  const Real det = s11 * s22 - s12 * s12;
  const Real a2 = (t1 * s22 - t2 * s12) / det, a3 = (s11 * t2 - s12 * t1) / det;
  Matrix N;
  Vector g, step;
  step[1] = 555;
  ParameterStep(N, g, step);
  ASSERT_EQ(Control.Status, 0);
  EXPECT_EQ(step[1], 555) << "no entry for a fixed parameter";
  EXPECT_NEAR(static_cast<double>(ParameterList[2].Value + step[2]), static_cast<double>(a2), 1e-9);
  EXPECT_NEAR(static_cast<double>(ParameterList[3].Value + step[3]), static_cast<double>(a3), 1e-9);
}

// One adjustable parameter and one point marked "Y": N = (1 + Damping) w D^2 and
// g = w D (Mean - Computed); the damping multiplies the diagonal.
TEST_F(FitTables, DampingMultipliesTheDiagonal) {
  BasicData.NData = 2;
  Points[2].Use = 'N';
  ParameterList[1].Adjustable = ParameterList[3].Adjustable = kFalse16;
  BasicData.AJPM = 1;
  DataPoint& P = Points[1];
  P.ReplicateCount[1] = 3;
  P.Weight[1] = 0.5L;
  P.Computed[1] = EvaluateOutput(P, 1);
  P.Mean[1] = P.Computed[1] + 0.25L;
  const Real D = P.Free[1] / P.Data[1], w = 3 * 0.5L;
  for (Real damping : {0.0L, 1.0L, 0.3L}) {
    Control.Damping = damping;
    Matrix N;
    Vector g;
    NormalEquations(N, g);
    EXPECT_NEAR(static_cast<double>(N[1][1] / ((1 + damping) * w * D * D)), 1, 1e-12) << damping;
    EXPECT_NEAR(static_cast<double>(g[1] / (w * D * 0.25L)), 1, 1e-12);
  }
  // Status already non-zero: N and g set to 0, nothing else, no step.
  Control.Status = 2;
  Matrix N;
  Vector g, step;
  N[1][1] = g[1] = step[2] = 9;
  ParameterStep(N, g, step);
  EXPECT_EQ(N[1][1], 0);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(step[2], 9);
  EXPECT_EQ(Control.Status, 2);
}

// Contributions to the normal equations that overflow (observations near the largest real):
// on every thread count, the entries, and the overflow flag left raised, are those of each
// point's sensitivities added in point order on the calling thread.
TEST_F(FitTables, NormalEquationsThatOverflowAddInPointOrder) {
  const long nd = BasicData.NData;
  for (long k = 1; k <= nd; ++k) Points[k].Mean[1] = 1.1e4932L;
  Matrix D[11];
  for (long k = 1; k <= nd; ++k) OutputSensitivities(Points[k], D[k]);
  ASSERT_FALSE(FaultPending());
  Matrix NRef{};
  Vector gRef{};
  for (long k = 1; k <= nd; ++k) {
    const DataPoint& P = Points[k];
    const Real w = static_cast<Real>(P.ReplicateCount[1]) * P.Weight[1];
    const Real e = w * (P.Mean[1] - P.Computed[1]);
    for (long a = 1; a <= 3; ++a) {
      const Real dp = D[k][1][a];
      gRef[a] = gRef[a] + e * dp;
      for (long b = 1; b <= 3; ++b) NRef[a][b] = NRef[a][b] + w * dp * D[k][1][b];
    }
  }
  ASSERT_TRUE(FaultPending());
  ASSERT_TRUE(std::isinf(gRef[2]));
  ClearFaults();
  const long spread = SpreadAdditions;
  for (long additions : {spread, 0L}) {  // the rows added on the calling thread, and on the threads
    SpreadAdditions = additions;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, rows spread from " + std::to_string(additions));
      SetThreadSetting(threads);
      Matrix N;
      Vector g;
      NormalEquations(N, g);
      EXPECT_TRUE(FaultPending());
      ClearFaults();
      for (long a = 1; a <= 3; ++a) {
        EXPECT_TRUE(SameBits(g[a], gRef[a])) << a;
        for (long b = 1; b <= 3; ++b) EXPECT_TRUE(SameBits(N[a][b], NRef[a][b])) << a << " " << b;
      }
    }
  }
  SpreadAdditions = spread;
  SetThreadSetting(0);
}

// Parameters 2 and 5 adjustable among 6: a 2 by 2 system, a step in entries 2 and 5 only.
TEST_F(FitTables, StepOfTheAdjustableParametersOnly) {
  BasicData.NAjustables = 6;
  for (long p = 1; p <= 6; ++p) {
    ParameterList[p].Adjustable = (p == 2 || p == 5) ? kTrue16 : kFalse16;
    ParameterList[p].Max = ParameterList[p].Condition = nullptr;
  }
  ParameterList[5].Value = 8.9L;
  ParameterList[3].Value = 0;
  BasicData.AJPM = 2;
  Compile(BasicData.Res[1], Internal("+Ab*Fa/Da+Ae*Aa*Fa*Fb/Da"));
  for (long k = 1; k <= BasicData.NData; ++k) Points[k].Computed[1] = EvaluateOutput(Points[k], 1);
  Matrix N;
  Vector g, step;
  for (long p = 1; p <= 6; ++p) step[p] = 555;
  ParameterStep(N, g, step);
  ASSERT_EQ(Control.Status, 0);
  for (long p : {1, 3, 4, 6}) EXPECT_EQ(step[p], 555) << p;
  // The step solves the 2 by 2 system.
  EXPECT_NEAR(static_cast<double>(N[1][1] * step[2] + N[1][2] * step[5] - g[1]), 0, 1e-12);
  EXPECT_NEAR(static_cast<double>(N[2][1] * step[2] + N[2][2] * step[5] - g[2]), 0, 1e-12);
  EXPECT_EQ(N[1][2], N[2][1]);
  EXPECT_NE(step[2], 0);
}

// ---- standard deviations ----------------------------------------------------------------

TEST_F(FitTables, VarianceFactor) {
  struct Case {
    const char* name;
    Real ms1, ms2, mean1, mean2, exponent, factor;
  };
  const Case cases[] = {
      {"mean squares 2 and 8, means 1, exponent 0", 2, 8, 1, 1, 0, 4},
      {"mean squares 2 and 8, means 1, exponent 2", 2, 8, 1, 1, 2, 4},
      {"means 1 and 4, exponent 1", 2, 8, 1, 4, 1, 2},
      {"no qualifying pair: negative means", 2, 8, -1, -4, 1, 1},
  };
  BasicData.NData = 3;
  Points[3].Use = 'N';  // would qualify but for its Use
  Points[3].Mean[1] = 1;
  Points[3].MeanSquare[1] = 42;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control.WeightExponent = c.exponent;
    const Real ms[2] = {c.ms1, c.ms2}, mean[2] = {c.mean1, c.mean2};
    for (long k = 1; k <= 2; ++k) {
      DataPoint& P = Points[k];
      P.ReplicateCount[1] = 2;
      P.Computed[1] = 10;
      // Two observations at +-sqrt(ms) from the computed value: mean square ms.
      P.Replicate[1][1] = 10 + std::sqrt(ms[k - 1]);
      P.Replicate[1][2] = 10 - std::sqrt(ms[k - 1]);
      P.Mean[1] = mean[k - 1];
      P.MeanSquare[1] = -1;
    }
    EXPECT_NEAR(static_cast<double>(VarianceScale()), static_cast<double>(c.factor), 1e-15);
    if (c.mean1 > 0) {
      EXPECT_NEAR(static_cast<double>(Points[1].MeanSquare[1]), static_cast<double>(c.ms1), 1e-15);
      EXPECT_NEAR(static_cast<double>(Points[2].MeanSquare[1]), static_cast<double>(c.ms2), 1e-15);
    } else {
      EXPECT_EQ(Points[1].MeanSquare[1], -1) << "a pair that does not qualify keeps its mean square";
    }
    EXPECT_EQ(Points[3].MeanSquare[1], 42);
  }
}

// A factor beyond the range of reals is a fault of the factor's own step, not of a later
// one that happens to look at the flags.
TEST_F(FitTables, VarianceFactorThatOverflowsIsItsOwnFault) {
  BasicData.NData = 1;
  Control.WeightExponent = -40;  // exp(40 ln(1e300)) = 1e12000
  DataPoint& P = Points[1];
  P.Mean[1] = 1e300L;
  try {
    VarianceScale();
    FAIL() << "no fault";
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kFloatingPoint);
    EXPECT_NE(a.message.find("overflow in the variance factor"), std::string::npos) << a.message;
  }
  EXPECT_FALSE(FaultPending());
}

// One adjustable parameter whose undamped normal matrix is 4 and a factor of 1: SD 0.5,
// whatever damping the host set, which is back after the call, also when the call aborts.
TEST_F(FitTables, DeviationsUseTheUndampedMatrix) {
  BasicData.NData = 1;
  ParameterList[1].Adjustable = ParameterList[3].Adjustable = kFalse16;
  ParameterList[1].SD = 11;
  BasicData.AJPM = 1;
  DataPoint& P = Points[1];
  const Real D = P.Free[1] / P.Data[1];
  P.Weight[1] = 4 / (D * D);
  P.Mean[1] = -1;  // no qualifying pair: factor 1
  for (Real damping : {0.0L, 0.7L}) {
    Control.Damping = damping;
    ParameterDeviations(1);
    EXPECT_NEAR(static_cast<double>(ParameterList[2].SD), 0.5, 1e-12);
    EXPECT_EQ(Control.Damping, damping);
    EXPECT_EQ(ParameterList[1].SD, 11) << "a fixed parameter keeps its SD";
  }
  // A perfect fit: nothing at all.
  ParameterList[2].SD = 3;
  ParameterDeviations(1e-200L);
  EXPECT_EQ(ParameterList[2].SD, 3);
  // A call that aborts (a replicate count beyond the table) still puts the damping back.
  P.Mean[1] = 2;
  P.ReplicateCount[1] = 7;
  Control.Damping = 0.7L;
  EXPECT_THROW(ParameterDeviations(1), Abort);
  EXPECT_EQ(Control.Damping, 0.7L);
  // A singular normal matrix (the output does not depend on the parameter) adds 2; no SD.
  P.ReplicateCount[1] = 1;
  ParameterList[2].Adjustable = kFalse16;
  ParameterList[3].Adjustable = kTrue16;
  ParameterList[3].Value = 0;
  ParameterList[3].SD = 13;
  Compile(BasicData.Res[1], Internal("+Ab*Fa/Da"));
  ParameterDeviations(1);
  EXPECT_EQ(Control.Status, 2);
  EXPECT_EQ(ParameterList[3].SD, 13);
}

// The step limit: half of the value at most, tiny steps as they are, and the convergence
// sum of squared relative changes, to which a value of 0 adds nothing.
TEST(StepLimit, Table) {
  struct Case {
    Real V, delta, value, added;
  };
  const Case cases[] = {
      {10, 3, 13, 0.09L},  {10, -8, 5, 0.25L},       {10, 40, 15, 0.25L},
      {10, 1e-201L, 10 + 1e-201L, 0}, {-4, 1, -6, 0.25L}, {-4, -1, -2, 0.25L},
      {0, 1e-201L, 1e-201L, 0},       {0, 5, 0, 0},
  };
  for (const Case& c : cases) {
    Real sum = 1;
    const Real value = LimitedStep(c.V, c.delta, sum);
    EXPECT_EQ(value, c.value) << static_cast<double>(c.V) << " " << static_cast<double>(c.delta);
    EXPECT_NEAR(static_cast<double>(sum - 1), static_cast<double>(c.added), 1e-15);
    EXPECT_FALSE(std::isnan(sum));
  }
}

}  // namespace
}  // namespace quellar
