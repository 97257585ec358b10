#include "numeric/model_fixture.h"
#include "numeric/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quellar;
using fixture::Model;

namespace {

bool SameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

// Solves every point with SolveAllPoints and again, from the same start, with the
// whole-copy reference, and requires the same bits in everything a solve leaves.
void ExpectSameAsWholeCopies() {
  const int16_t status0 = Control.Status;
  auto saved = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
  const Bool16 fast = SolveAllPoints();
  const int16_t fastStatus = Control.Status;
  auto fastPoints = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
  Points = *saved;
  Control.Status = status0;
  const Bool16 reference = SolveAllPointsWholeCopies();
  EXPECT_EQ(fast, reference);
  EXPECT_EQ(fastStatus, Control.Status);
  for (long k = 1; k <= BasicData.NData; ++k) {
    const DataPoint& a = (*fastPoints)[k];
    const DataPoint& b = Points[k];
    ASSERT_EQ(a.Solved, b.Solved) << k;
    ASSERT_EQ(a.ActiveCount, b.ActiveCount) << k;
    for (long s = 1; s <= kMaxSpecies; ++s) {
      ASSERT_TRUE(SameBits(a.Free[s], b.Free[s])) << k << " " << s;
      ASSERT_TRUE(SameBits(a.TotalValue[s], b.TotalValue[s])) << k << " " << s;
      ASSERT_TRUE(SameBits(a.WorkVector[s], b.WorkVector[s])) << k << " " << s;
    }
  }
}

// Free variables of the 1:1 binding model in closed form (stable roots of the quadratics
// K F1^2 + (1 + K (T2 - T1)) F1 - T1 = 0 and the same with the totals exchanged).
Real FreeOneToOne(Real K, Real T, Real other) {
  const Real B = 1 + K * (other - T);
  const Real root = std::sqrt(B * B + 4 * K * T);
  return B >= 0 ? 2 * T / (B + root) : (root - B) / (2 * K);
}

}  // namespace

// A solved 1:1 binding point matches the closed-form solution to 1e-15 relative.
TEST(SolveAllPoints, OneToOneMatchesClosedForm) {
  FpScope fp;
  struct Case {
    Real K, T1, T2;
  };
  const Case cases[] = {
      {1e5L, 1e-3L, 1e-3L}, {1e3L, 1e-3L, 5e-3L}, {1e7L, 2e-3L, 1e-3L},
      {10, 1, 0.1L},        {1e9L, 1e-6L, 1e-2L}, {1e2L, 1e-4L, 1e-4L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.K));
    Model m;
    fixture::OneToOne(m);
    m.SetParameter(1, c.K);
    Control.SolveTolerance = 1e-17L;
    m.AddPoint('Y', {c.T1, c.T2});
    m.AddPoint('N', {c.T2, c.T1});
    EXPECT_TRUE(SolveAllPoints());
    for (long k = 1; k <= 2; ++k) {
      const DataPoint& P = Points[k];
      EXPECT_TRUE(P.Solved);
      const Real f1 = FreeOneToOne(c.K, P.Data[1], P.Data[2]);
      const Real f2 = FreeOneToOne(c.K, P.Data[2], P.Data[1]);
      EXPECT_LE(std::fabs(P.Free[1] / f1 - 1), 1e-15L) << k;
      EXPECT_LE(std::fabs(P.Free[2] / f2 - 1), 1e-15L) << k;
    }
  }
}

namespace {

// A model of six species (the solver for any count): F1 binds F2 .. F5, F6 binds F2.
void SixSpecies(Model& m) {
  std::vector<fixture::Complex> complexes;
  for (long t = 2; t <= 5; ++t) {
    fixture::Complex c{t - 1, {}};
    c.nu[1] = 1, c.nu[t] = 1;
    complexes.push_back(c);
  }
  fixture::Complex c{5, {}};
  c.nu[6] = 1, c.nu[2] = 1;
  complexes.push_back(c);
  m.MassAction(6, complexes);
}

}  // namespace

// Titrations of 600 points: every point of the 1:2, the 4-species and the 6-species model is
// solved, its mass balances hold, and the light working copies give the bits of whole copies.
TEST(SolveAllPoints, TitrationsOf600Points) {
  FpScope fp;
  struct Case {
    const char* name;
    void (*build)(Model&);
    std::vector<Real> constants;
    long titrated;
    Real upTo;
    std::vector<Real> fixedData;
    Real tolerance;
  };
  const Case cases[] = {
      {"1:2", fixture::OneToTwo, {1e4L, 1e3L}, 2, 6e-3L, {1e-3L, 0}, 1e-15L},
      {"4 species", fixture::FourSpecies, {1e4L, 1e3L, 1e7L, 1e6L}, 2, 4e-3L, {1e-3L, 0, 5e-4L, 2e-4L}, 1e-15L},
      {"6 species", SixSpecies, {1e4L, 1e3L, 1e5L, 2e3L, 1e4L}, 2, 4e-3L, {1e-3L, 0, 5e-4L, 2e-4L, 3e-4L, 1e-4L},
       1e-15L},
      // a limit near the rounding of the residuals: some points need the Newton stage
      {"1:2, Newton stage", fixture::OneToTwo, {1e4L, 1e3L}, 2, 6e-3L, {1e-3L, 0}, 1e-19L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    c.build(m);
    for (size_t p = 0; p < c.constants.size(); ++p) m.SetParameter(static_cast<long>(p + 1), c.constants[p]);
    Control.SolveTolerance = c.tolerance;
    for (long k = 1; k <= 600; ++k) {
      DataPoint& P = m.AddPoint('Y', {});
      for (size_t s = 0; s < c.fixedData.size(); ++s) P.Data[static_cast<long>(s + 1)] = c.fixedData[s];
      P.Data[c.titrated] = c.upTo * static_cast<Real>(k - 1) / 599;
    }
    ExpectSameAsWholeCopies();
    for (long k = 1; k <= 600; ++k) {
      const DataPoint& P = Points[k];
      ASSERT_TRUE(P.Solved) << k;
      // The residual of species s is free plus bound minus total.
      EvaluateResiduals(const_cast<DataPoint&>(P));
      long pos = 0;
      for (long s = 1; s <= BasicData.NEspeces; ++s) {
        if (P.Free[s] <= kTiny) {
          EXPECT_EQ(P.Free[s], 0);
          continue;
        }
        ++pos;
        EXPECT_LE(std::fabs(P.WorkVector[pos]), 1e-14L * P.Data[s]) << k << " " << s;
      }
    }
  }
}

// Random mass-action models of 2 to 4 species and random points, some with data or
// constants large enough to overflow, some with species absent: the fast solver (light
// copies, generated code, residuals left out) gives what the whole-copy reference gives,
// also in the failure it raises and the points it leaves.
TEST(SolveAllPoints, RandomModelsMatchWholeCopies) {
  FpScope fp;
  std::mt19937_64 rng(77);
  auto pick = [&rng](std::initializer_list<Real> v) { return v.begin()[rng() % v.size()]; };
  long failures = 0;
  for (int model = 0; model < 24; ++model) {
    SCOPED_TRACE(model);
    Model m;
    const long n = 2 + static_cast<long>(rng() % 3);
    std::vector<fixture::Complex> complexes;
    for (long j = 1; j <= 1 + static_cast<long>(rng() % 3); ++j) {
      fixture::Complex c{j, {}};
      for (long s = 1; s <= n; ++s) c.nu[s] = static_cast<int>(rng() % 3);
      c.nu[1 + static_cast<long>(rng() % n)] += 1;
      complexes.push_back(c);
      m.SetParameter(j, pick({1e3L, 1e5L, 0.5L, 1e2460L}));
    }
    m.MassAction(n, complexes);
    Control.SolveTolerance = 1e-14L;
    for (long k = 1; k <= 6; ++k) {
      DataPoint& P = m.AddPoint('Y', {});
      for (long s = 1; s <= n; ++s) P.Data[s] = pick({1e-3L, 2e-4L, 5e-3L, 0, 1e1300L, 1e-3L});
    }
    // The points' bounds and starts, as the pass before the solves leaves them.
    for (long k = 1; k <= BasicData.NData; ++k) {
      DataPoint& P = Points[k];
      P.Free = P.Data;
      EvaluateBounds(P);
      P.Free = P.FreeMax;
    }
    ClearFaults();
    auto start = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
    std::string fast, reference;
    try {
      SolveAllPoints();
    } catch (const Abort& a) {
      fast = a.message;
    }
    ClearFaults();
    auto fastPoints = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
    const int16_t fastStatus = Control.Status;
    Points = *start;
    Control.Status = 0;
    try {
      SolveAllPointsWholeCopies();
    } catch (const Abort& a) {
      reference = a.message;
    }
    ClearFaults();
    EXPECT_EQ(fast, reference);
    EXPECT_EQ(fastStatus, Control.Status);
    failures += !fast.empty();
    for (long k = 1; k <= BasicData.NData; ++k) {
      const DataPoint& a = (*fastPoints)[k];
      const DataPoint& b = Points[k];
      EXPECT_EQ(a.Solved, b.Solved) << k;
      for (long s = 1; s <= n; ++s) {
        EXPECT_TRUE(SameBits(a.Free[s], b.Free[s])) << k << " " << s;
        EXPECT_TRUE(SameBits(a.TotalValue[s], b.TotalValue[s])) << k << " " << s;
      }
    }
  }
  // the sample holds models that fail and models that do not
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, 24);
}

TEST(SolveAllPoints, OnlyOrdinaryPointsAreSolved) {
  FpScope fp;
  Model m;
  fixture::OneToOne(m);
  m.SetParameter(1, 1e4L);
  Control.SolveTolerance = 1e-15L;
  for (uint8_t use : {'1', 'A', 'L', 'Z', 'y', '\0'}) m.AddPoint(use, {1e-3L, 1e-3L});
  auto before = std::make_unique<Table<DataPoint, 1, kMaxPoints>>(Points);
  EXPECT_TRUE(SolveAllPoints());
  EXPECT_EQ(std::memcmp(&(*before)[1], &Points[1], 6 * sizeof(DataPoint)), 0);
}

// Conditions are applied in parameter order: a condition sees the constrained values of
// the parameters before it and the values from before the call of those after it. A value
// above its maximum (or not a number) is set to the maximum, and an adjustable parameter
// becomes fixed.
TEST(ParameterConstraints, OrderAndMaxima) {
  FpScope fp;
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  for (bool withFree : {false, true}) {
    SCOPED_TRACE(withFree);
    Model m;
    m.SetParameter(1, 1, false);
    m.SetCondition(1, "+Ac");  // a later parameter: its value from before the call
    m.SetParameter(2, 5);
    m.SetMaximum(2, "+#100#", 3);  // the stored maximum counts, not the formula
    m.SetParameter(3, 7, false);
    m.SetCondition(3, "+Aa+#1#");  // an earlier parameter: its constrained value
    m.SetParameter(4, 2);
    m.SetCondition(4, "+#50#");
    m.SetMaximum(4, "+#10#", 10);
    m.SetParameter(5, nan);
    m.SetMaximum(5, "+#4#", 4);
    m.SetParameter(6, 1, withFree);
    ASSERT_EQ(BasicData.AJPM, withFree ? 4 : 3);
    EXPECT_EQ(ApplyParameterConstraints() != 0, withFree);
    const Real values[] = {7, 3, 8, 10, 4, 1};
    for (long p = 1; p <= 6; ++p) {
      EXPECT_EQ(ParameterList[p].Value, values[p - 1]) << p;
      EXPECT_EQ(VarA[p], values[p - 1]) << p;
    }
    EXPECT_EQ(ParameterList[2].Adjustable, 0);
    EXPECT_EQ(ParameterList[4].Adjustable, 0);
    EXPECT_EQ(ParameterList[5].Adjustable, 0);
    EXPECT_EQ(BasicData.AJPM, withFree ? 1 : 0);
    // A second application sees the new values: A1 takes A3's 8, A3 then becomes 9.
    EXPECT_EQ(ApplyParameterConstraints() != 0, withFree);
    EXPECT_EQ(ParameterList[1].Value, 8);
    EXPECT_EQ(ParameterList[3].Value, 9);
  }
}

// Data at or below 1e-200 become 0 after the solves, which started from the unrounded
// values; totals and bounds are then taken again. A point of no kind gets outputs 0 and
// is otherwise skipped.
TEST(ComputeAllPoints, RoundsDataAfterSolvingAndSkipsPointsOfNoKind) {
  FpScope fp;
  Model m;
  m.SetSpecies(1, "+Fa-#1#", "", "+Da+Db");
  m.SetSpecies(2, "+Fb", "", "+Db");
  m.SetOutput(1, "+Fa");
  m.SetOutput(2, "+Da+Db");
  Control.SolveTolerance = 1e-12L;
  m.AddPoint('Y', {1.5L, -1});
  m.AddPoint('N', {1.5L, 1e-200L});
  m.AddPoint('Y', {1.5L, 2e-200L});
  DataPoint& odd = m.AddPoint('?', {1.5L, 0.25L});
  odd.Computed[1] = 9;
  odd.Computed[2] = 9;
  EXPECT_TRUE(ComputeAllPoints());
  EXPECT_EQ(Points[1].Data[2], 0);
  EXPECT_EQ(Points[1].Free[1], 0.5L);  // the bound D1 + D2 of the unrounded data
  EXPECT_EQ(Points[1].TotalValue[1], 1.5L);
  EXPECT_EQ(Points[1].FreeMax[1], 1.5L);
  EXPECT_EQ(Points[1].Computed[1], 0.5L);
  EXPECT_EQ(Points[1].Computed[2], 1.5L);
  EXPECT_EQ(Points[2].Data[2], 0);
  EXPECT_EQ(Points[3].Data[2], 2e-200L);
  EXPECT_EQ(Points[4].Computed[1], 0);
  EXPECT_EQ(Points[4].Computed[2], 0);
  EXPECT_FALSE(Points[4].Solved);
  EXPECT_EQ(Points[4].Data[2], 0.25L);
}

// Species-datum points of the 1:1 model: the datum of species 1 is searched so that
// output 1 (the complex) meets the mean; "1" and "A" name the same species; a target
// outside the end values, or a species that no formula reads ("L"), fails at once.
TEST(ComputeAllPoints, SpeciesDatumPoints) {
  FpScope fp;
  const Real K = 1e6L, T2 = 1e-3L, target = 4e-4L;
  Model m;
  fixture::OneToOne(m);
  m.SetParameter(1, K);
  m.SetOutput(1, "+Aa*Fa*Fb");
  Control.SolveTolerance = 1e-15L;
  Control.RelativeTolerance = 1e-12L;
  m.AddPoint('Y', {1e-3L, T2});
  m.AddPoint('Y', {2e-3L, T2});  // the largest total of species 1: the upper end
  for (uint8_t use : {'1', 'A'}) m.AddPoint(use, {0, T2}).Mean[1] = target;
  m.AddPoint('1', {0, T2}).Mean[1] = 5e-3L;  // above what a total of 2e-3 can give
  m.AddPoint('L', {0, T2}).Mean[1] = target;
  for (long k = 5; k <= 6; ++k) Points[k].Data[12] = 1;

  EXPECT_FALSE(ComputeAllPoints());
  const Real expected = target + target / (K * (T2 - target));
  for (long k = 3; k <= 4; ++k) {
    const DataPoint& P = Points[k];
    EXPECT_TRUE(P.Solved) << k;
    EXPECT_EQ(P.FreeMax[1], 2e-3L);
    EXPECT_NEAR(static_cast<double>(P.Data[1] / expected), 1, 1e-10) << k;
    EXPECT_NEAR(static_cast<double>(P.Computed[1] / target), 1, 1e-9) << k;
  }
  EXPECT_TRUE(SameBits(Points[3].Data[1], Points[4].Data[1]));
  EXPECT_TRUE(SameBits(Points[3].Computed[1], Points[4].Computed[1]));
  for (long k = 5; k <= 6; ++k) {
    const DataPoint& P = Points[k];
    const long h = k == 5 ? 1 : 12;
    EXPECT_FALSE(P.Solved) << k;
    EXPECT_EQ(P.Data[h], 0) << k;
    EXPECT_EQ(P.Computed[1], 0) << k;
  }
}

// "3" and "C" both search species 3 of the 4-species model.
TEST(ComputeAllPoints, DatumOfSpeciesThree) {
  FpScope fp;
  Model m;
  fixture::FourSpecies(m);
  const Real constants[] = {1e4L, 1e5L, 1e7L, 1e6L};
  for (long p = 1; p <= 4; ++p) m.SetParameter(p, constants[p - 1]);
  m.SetOutput(1, "+Ab*Fa*Fc");
  Control.SolveTolerance = 1e-15L;
  Control.RelativeTolerance = 1e-12L;
  m.AddPoint('Y', {1e-3L, 1e-3L, 2e-3L, 1e-4L});
  m.AddPoint('3', {1e-3L, 1e-3L, 0, 1e-4L}).Mean[1] = 2e-4L;
  m.AddPoint('C', {1e-3L, 1e-3L, 0, 1e-4L}).Mean[1] = 2e-4L;
  EXPECT_TRUE(ComputeAllPoints());
  EXPECT_GT(Points[2].Data[3], 0);
  EXPECT_TRUE(SameBits(Points[2].Data[3], Points[3].Data[3]));
  EXPECT_NEAR(static_cast<double>(Points[2].Computed[1] / 2e-4L), 1, 1e-9);
}

// A condition that overflows is a floating-point fault naming the parameter.
TEST(ParameterConstraints, OverflowingConditionIsFault) {
  FpScope fp;
  Model m;
  m.SetParameter(1, 1e3000L);
  m.SetParameter(2, 1);
  m.SetCondition(2, "+Aa*Aa");
  try {
    ApplyParameterConstraints();
    FAIL();
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kFloatingPoint);
    EXPECT_NE(a.message.find("parameter 2"), std::string::npos) << a.message;
  }
  ClearFaults();
}
