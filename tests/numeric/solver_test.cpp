#include "numeric/model_fixture.h"
#include "numeric/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace quellar;
using fixture::Model;

namespace {

const Real kNaN = std::numeric_limits<Real>::quiet_NaN();

bool SameBits(Real a, Real b) { return std::memcmp(&a, &b, 10) == 0; }

// A point of the "linear" test species below: every bound 8, free values at the bounds.
DataPoint& LinearPoint(Model& m) {
  DataPoint& P = m.AddPoint('Y', {});
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    P.FreeMax[s] = 8;
    P.Free[s] = 8;
  }
  return P;
}

// Species s of residual F<s> - root and total 8, with the given second derivative.
void LinearSpecies(Model& m, long s, const std::string& root, const std::string& second = "") {
  m.SetSpecies(s, "+" + fixture::Name('F', s) + "-#" + root + "#", "", "+#8#");
  m.SetSecond(s, s, second);
}

// For the species of root 1 and bound 8, every sweep finds 2 (the halving lands on the
// root and is doubled, the secant step then stops at once), so the free value after n
// sweeps from `pre` is this recursion.
Real AfterSweeps(Real pre, int n) {
  Real f = pre;
  for (int i = 0; i < n; ++i) f = 0.9L * 2 + 0.1L * f;
  return f;
}

}  // namespace

// Residuals, derivatives and the Newton matrix follow the active species (free value
// above 1e-200, or not a number); totals, bounds and outputs cover every species.
TEST(PointEvaluation, ActiveSpeciesPositions) {
  FpScope fp;
  Model m;
  for (long s = 1; s <= 3; ++s) {
    const std::string k = std::to_string(s);
    m.SetSpecies(s, "+#" + k + "#", "-#" + k + "#", "+" + fixture::Name('D', s), s == 3 ? "+#2#*Dc" : "");
    for (long t = 1; t <= 3; ++t)
      if (!(s == 1 && t == 3)) m.SetSecond(s, t, "+#" + k + "#*#" + std::to_string(t) + "#");
  }
  m.SetOutput(2, "+Aa*Db+Pa-Ab");
  m.SetParameter(1, 10);
  m.SetParameter(2, 0.5L);
  VarA[3] = 99;

  struct Case {
    const char* name;
    Real free2;
    int16_t active;
  };
  for (const Case& c : {Case{"species 2 at the threshold", 1e-200L, 2}, Case{"species 2 just above", 2e-200L, 3},
                        Case{"species 2 not a number", kNaN, 3}, Case{"species 2 negative", -1, 2}}) {
    SCOPED_TRACE(c.name);
    DataPoint P{};
    P.Free[1] = 5;
    P.Free[2] = c.free2;
    P.Free[3] = 1;
    P.Data[1] = 1, P.Data[2] = 2, P.Data[3] = 3;
    P.Conditions[1] = 0.25L;
    for (long i = 1; i <= 30; ++i) P.WorkVector[i] = -7;
    EvaluateResiduals(P);
    ASSERT_EQ(P.ActiveCount, c.active);
    const std::vector<long> order = c.active == 3 ? std::vector<long>{1, 2, 3} : std::vector<long>{1, 3};
    for (long k = 1; k <= c.active; ++k) EXPECT_EQ(P.WorkVector[k], order[k - 1]);
    EXPECT_EQ(P.WorkVector[c.active + 1], -7);  // entries beyond the count keep their values
    EvaluateDerivatives(P);
    for (long k = 1; k <= c.active; ++k) EXPECT_EQ(P.WorkVector[k], -order[k - 1]);
    Matrix M;
    BuildNewtonMatrix(P, M);
    ASSERT_EQ(P.ActiveCount, c.active);
    for (long r = 1; r <= c.active; ++r)
      for (long q = 1; q <= c.active; ++q) {
        const long s = order[r - 1], t = order[q - 1];
        const Real expected = (s == 1 && t == 3 ? 0 : static_cast<Real>(s * t)) + (r == q ? 1 : 0);
        EXPECT_EQ(M[r][q], expected) << r << "," << q;
      }
    EvaluateTotals(P);
    EvaluateBounds(P);
    for (long s = 1; s <= 3; ++s) EXPECT_EQ(P.TotalValue[s], P.Data[s]);
    EXPECT_EQ(P.FreeMax[1], 1);
    EXPECT_EQ(P.FreeMax[3], 6);  // the bound formula, when there is one
    const DataPoint before = P;
    EXPECT_EQ(EvaluateOutput(P, 2), 10 * 2 + 0.25L - 0.5L);
    EXPECT_EQ(std::memcmp(&before, &P, sizeof P), 0);
    EXPECT_EQ(VarA[3], 99);  // only the model's parameters are loaded
  }
}

// The residual norm: every active residual scaled by its own species; species at or
// above their bound and species without a bound add nothing.
TEST(PointEvaluation, ResidualNorm) {
  FpScope fp;
  Model m;
  BasicData.NEspeces = 2;
  struct Case {
    const char* name;
    Real free1, max1, tot1, free2, max2, tot2, wv1, wv2, norm;
  };
  const Case cases[] = {
      {"species 1 at its bound", 8, 8, 8, 1, 8, 4, 100, 2, 0.5L},
      {"species 1 above its bound", 9, 8, 8, 1, 8, 4, 100, 2, 0.5L},
      {"species 1 inactive: species 2 at position 1", 0, 8, 8, 1, 8, 4, 2, 100, 0.5L},
      {"total at the threshold: scaled by the bound", 0, 8, 8, 1, 8, 1e-200L, 2, 100, 0.25L},
      {"no bound", 1, 1e-200L, 8, 1, 8, 4, 100, 2, 0.5L},
      {"both", 1, 8, 4, 1, 8, 4, 3, 4, 1.25L},
      {"residual not a number", 1, 8, 4, 1, 8, 4, kNaN, 4, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataPoint P{};
    P.Free[1] = c.free1, P.FreeMax[1] = c.max1, P.TotalValue[1] = c.tot1;
    P.Free[2] = c.free2, P.FreeMax[2] = c.max2, P.TotalValue[2] = c.tot2;
    P.WorkVector[1] = c.wv1, P.WorkVector[2] = c.wv2;
    const Real norm = ResidualNorm(P);
    if (std::isnan(c.norm))
      EXPECT_TRUE(std::isnan(norm));
    else
      EXPECT_EQ(norm, c.norm);
  }
}

// One sweep for a single species of bound 8: the searches of each branch, checked against
// the same sweep on whole-record copies.
TEST(RelaxationSweep, OneSpeciesBranches) {
  FpScope fp;
  struct Case {
    const char* name;
    std::string fder;
    Real maximum, before, after;
    bool exact;
  };
  const Case cases[] = {
      {"halving lands on the root and is doubled", "+Fa-#1#", 8, 0.5L, 0.9L * 2 + 0.1L * 0.5L, true},
      {"residual not positive at the bound", "+Fa-#10#", 8, 3, 8, true},
      {"bound at the threshold", "+Fa-#1#", 1e-200L, 3, 0, true},
      {"halved below the threshold: the point's value stays", "+Fa+#1#", 8, 3, 0.9L * 3 + 0.1L * 3, true},
      {"approach to the bound, then secant", "+Fa-#6#", 8, 3, 0.9L * 6 + 0.1L * 3, false},
      {"secant below half the bound", "+Fa*Fa-#2#", 8, 3, 0.9L * std::sqrt(2.0L) + 0.1L * 3, false},
      // residual 1 from 6 up: the approach stops at 7.6, the partner 7.8 has the same
      // residual, and the secant ends at once at the search point
      {"equal residuals end the secant", "+#1#-Sr(#6#-Fa)", 8, 3, 0.9L * (0.9L * 8 + 0.1L * 4) + 0.1L * 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.SetSpecies(1, c.fder, "", "+#8#");
    DataPoint P{};
    P.FreeMax[1] = c.maximum;
    P.Free[1] = c.before;
    DataPoint Q = P;
    RelaxationSweep(P);
    if (c.exact)
      EXPECT_EQ(P.Free[1], c.after);
    else
      EXPECT_NEAR(static_cast<double>(P.Free[1]), static_cast<double>(c.after), 1e-9);
    RelaxationSweepWholeCopies(Q);
    EXPECT_TRUE(SameBits(P.Free[1], Q.Free[1]));
  }
}

namespace {

// A sweep of `P` by the fast solver and by the whole-copy reference, each from the same
// start: with the fault checks deferred (the flags they leave) and with every check (the
// failure they raise); both must agree bit for bit in the point and in the outcome.
void ExpectSweepAsWholeCopies(const DataPoint& start) {
  for (bool deferred : {true, false}) {
    SCOPED_TRACE(deferred ? "checks deferred" : "every check");
    DataPoint P = start, Q = start;
    std::string fast, reference;
    Eval().deferChecks = deferred;
    ClearFaults();
    try {
      RelaxationSweep(P);
      fast = FaultPending() ? "flags" : "";
    } catch (const Abort& a) {
      fast = a.message;
    }
    ClearFaults();
    try {
      RelaxationSweepWholeCopies(Q);
      reference = FaultPending() ? "flags" : "";
    } catch (const Abort& a) {
      reference = a.message;
    }
    ClearFaults();
    Eval().deferChecks = false;
    EXPECT_EQ(fast, reference);
    for (long s = 1; s <= kMaxSpecies; ++s) EXPECT_TRUE(SameBits(P.Free[s], Q.Free[s])) << s;
  }
}

}  // namespace

// The fast sweep evaluates only the residual each search reads, and leaves the others out
// only where that changes nothing, fault flags included: a residual that would overflow is
// evaluated (its cells exceed its fault bound), a residual without a bound always is, and a
// left-out entry that a later search would read (a species halved out, so that fewer
// species are active than the search's position) makes the sweep run again in full. The
// cases run with the formulas interpreted and as generated code.
TEST(RelaxationSweep, LeftOutResidualsChangeNothing) {
  FpScope fp;
  struct Case {
    const char* name;
    std::vector<std::string> fder;
    std::vector<Real> maximum, free;
    Real parameter;
  };
  const Case cases[] = {
      {"two species, every residual bounded", {"+Fa-#1#+Fa*Fb", "+Fb-#2#+Aa*Fa*Fb"}, {8, 8}, {3, 3}, 0.5L},
      {"species 2 overflows while species 1 is searched",
       {"+Fa-#1#", "+Fb-#1#+Fa*Fa*Fa"}, {1e2000L, 8}, {1, 1}, 1},
      // at species 1's bound only, which its search soon leaves
      {"species 2 overflows through its parameter while species 1 is searched",
       {"+Fa-#1#", "+Fb-#1#+Aa*Aa*Fa"}, {1e13L, 8}, {1, 1}, 1e2460L},
      {"species 1 halved out: the search of species 2 reads a left-out entry",
       {"+Fa+#1#", "+Fb-#2#+Fa*Fb"}, {8, 8}, {3, 3}, 1},
      {"species 2 halved out, three species", {"+Fa-#2#+Fb*Fc", "+Fb+#1#", "+Fc-#3#+Aa*Fa*Fc"}, {8, 8, 8}, {3, 3, 3}, 0.25L},
      {"a residual with a division is always evaluated", {"+Fa-#1#", "+Fb-#2#/Fa"}, {8, 8}, {3, 3}, 1},
      {"four species", {"+Fa-#1#+Fa*Fd", "+Fb-#2#+Fa*Fb", "+Fc-#3#+Fb*Fc*Aa", "+Fd-#1#+Fc*Fd"}, {8, 8, 8, 8}, {2, 2, 2, 2}, 0.5L},
  };
  for (bool generated : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (generated ? ", generated code" : ", interpreted"));
      Model m;
      for (size_t s = 0; s < c.fder.size(); ++s) m.SetSpecies(static_cast<long>(s + 1), c.fder[s], "", "+#8#");
      m.SetParameter(1, c.parameter);
      if (generated) {
        std::vector<CompilPtr> formulas;
        for (long s = 1; s <= BasicData.NEspeces; ++s) formulas.push_back(SpeciesList[s].FDer);
        GenerateNativeCode(formulas);
      }
      DataPoint P{};
      for (size_t s = 0; s < c.fder.size(); ++s) {
        const long i = static_cast<long>(s + 1);
        P.FreeMax[i] = c.maximum[s];
        P.Free[i] = c.free[s];
        P.WorkVector[i] = -static_cast<Real>(10 * i);  // what a stale entry would hold
      }
      ExpectSweepAsWholeCopies(P);
    }
  }
}

// The pre-step halves every free value together while no active residual is negative;
// stale entries beyond the active count play no part. A large tolerance stops stage 1
// after its first sweep, whose damped update shows the value that the pre-step left.
TEST(SolvePoint, PreStepHalvesAllTogether) {
  FpScope fp;
  {
    SCOPED_TRACE("one species, stale negative entries beyond the count");
    Model m;
    LinearSpecies(m, 1, "1");
    Control.SolveTolerance = 0.2L;
    DataPoint& P = LinearPoint(m);
    for (long i = 2; i <= 30; ++i) P.WorkVector[i] = -1;
    EXPECT_TRUE(SolvePoint(P));
    EXPECT_EQ(P.Free[1], AfterSweeps(0.5L, 1));  // 8, 4, 2, 1 all non-negative; 0.5 is not
  }
  {
    SCOPED_TRACE("two species halved together");
    Model m;
    LinearSpecies(m, 1, "1");
    LinearSpecies(m, 2, "3");
    Control.SolveTolerance = 1;
    DataPoint& P = LinearPoint(m);
    EXPECT_TRUE(SolvePoint(P));
    // Residuals (7, 5), then (3, 1) at 4, then (1, -1) at 2: both stop at 2, where species 1
    // alone would have gone on to 0.5.
    EXPECT_EQ(P.Free[1], AfterSweeps(2, 1));
    EXPECT_NEAR(static_cast<double>(P.Free[2]), 0.9 * 3 + 0.1 * 2, 1e-12);
  }
}

// Stage 1 stops below NEspeces times the tolerance, and its success stands whatever the
// status word holds.
TEST(SolvePoint, LimitScalesWithSpeciesCount) {
  FpScope fp;
  Model m;
  for (long s = 1; s <= 3; ++s) LinearSpecies(m, s, "1");
  Control.SolveTolerance = 0.07L;  // first-sweep norm sqrt(3) * 0.10625 is below 3 * 0.07 only
  Control.Status = 7;
  DataPoint& P = LinearPoint(m);
  EXPECT_TRUE(SolvePoint(P));
  for (long s = 1; s <= 3; ++s) EXPECT_EQ(P.Free[s], AfterSweeps(0.5L, 1));
  EXPECT_EQ(Control.Status, 7);
}

// The damped Newton stage, reached after 101 sweeps that leave the species of root 1 near
// 2. Its second derivative is chosen to force each kind of step.
TEST(SolvePoint, NewtonSteps) {
  FpScope fp;
  const Real afterStage1 = AfterSweeps(0.5L, 101);
  struct Case {
    const char* name;
    std::string second;
    Real tolerance;
    bool solved;
    Real free;  // expected, or NaN for "near the root"
  };
  const Case cases[] = {
      // matrix 0.2: the step would go negative, the value is divided by 10
      {"step would go negative", "-#0.8#", 0.103L, true, 0.1L * afterStage1},
      // matrix -0.1: the step passes the bound, the value stops there, where the species
      // adds nothing to the norm
      {"step beyond the bound", "-#1.1#", 0.103L, true, 8},
      {"ordinary damped steps", "", 1e-9L, true, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    LinearSpecies(m, 1, "1", c.second);
    Control.SolveTolerance = c.tolerance;
    DataPoint& P = LinearPoint(m);
    EXPECT_EQ(SolvePoint(P) != 0, c.solved);
    if (std::isnan(c.free))
      EXPECT_NEAR(static_cast<double>(P.Free[1]), 1, 1e-8);
    else
      EXPECT_EQ(P.Free[1], c.free);
    EXPECT_EQ(Control.Status, 0);
  }
}

// Stage 2 reaching the limit in its 9999th iteration reports success, in its 10000th
// failure. The Newton matrix 900 makes every step shrink the error by 0.999; the norms of
// the iterations are computed with the same arithmetic to place the limit between them.
TEST(SolvePoint, NewtonIterationBoundary) {
  FpScope fp;
  Real norms[10002];
  Real f = AfterSweeps(0.5L, 101);
  for (int i = 1; i <= 10001; ++i) {
    const Real x = (f - 1) / 900;
    f = f - 0.9L * x;
    const Real q = (f - 1) / 8;
    norms[i] = std::sqrt(0 + q * q);
  }
  struct Case {
    int iteration;
    bool solved;
  };
  for (const Case& c : {Case{9999, true}, Case{10000, false}, Case{10001, false}}) {
    SCOPED_TRACE(c.iteration);
    ASSERT_GT(norms[c.iteration - 1], norms[c.iteration]);
    Model m;
    LinearSpecies(m, 1, "1", "+#899#");
    Control.SolveTolerance = (norms[c.iteration - 1] + norms[c.iteration]) / 2;
    DataPoint& P = LinearPoint(m);
    EXPECT_EQ(SolvePoint(P) != 0, c.solved);
  }
}

// Once the status word is non-zero the Newton stage changes nothing more; its iterations
// still add their statuses (saturating at 32767). The shortcut that skips them must give
// what running all 10001 of them gives.
TEST(SolvePoint, FrozenNewtonStage) {
  FpScope fp;
  const Real afterStage1 = AfterSweeps(0.5L, 101);
  struct Case {
    const char* name;
    std::string second;
    int16_t statusBefore, statusAfter;
  };
  const Case cases[] = {
      {"singular matrix", "-#1#", 0, 2 * 10001},
      {"singular matrix, saturating", "-#1#", 20000, 32767},
      {"status set earlier", "", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    LinearSpecies(m, 1, "1", c.second);
    Control.SolveTolerance = 1e-9L;
    DataPoint& P = LinearPoint(m);
    DataPoint Q = P;
    Control.Status = c.statusBefore;
    EXPECT_FALSE(SolvePoint(P));
    EXPECT_EQ(Control.Status, c.statusAfter);
    EXPECT_EQ(P.Free[1], afterStage1);
    Control.Status = c.statusBefore;
    EXPECT_FALSE(SolvePointWholeCopies(Q));
    EXPECT_EQ(Control.Status, c.statusAfter);
    EXPECT_EQ(std::memcmp(&P, &Q, sizeof P), 0);
  }
}

// Points that the halving cannot bring anywhere end: no active species at all, a bound
// that is not a number; an infinite bound turns into an invalid operation in a formula,
// which is a floating-point fault.
TEST(SolvePoint, DegeneratePointsEnd) {
  FpScope fp;
  const Real inf = std::numeric_limits<Real>::infinity();
  struct Case {
    const char* name;
    Real d1, d2;
    int outcome;  // 1 solved, 0 not solved, 3 floating-point fault
  };
  const Case cases[] = {
      {"all bounds zero", 0, 0, 1},
      {"one bound zero", 0, 1e-3L, 1},
      {"bound not a number", kNaN, 1e-3L, 0},
      {"infinite bound", inf, 1e-3L, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    fixture::OneToOne(m);
    m.SetParameter(1, 1e4L);
    Control.SolveTolerance = 1e-12L;
    m.AddPoint('Y', {c.d1, c.d2});
    try {
      const Bool16 all = SolveAllPoints();
      EXPECT_EQ(all != 0, c.outcome == 1);
      if (c.outcome == 1) {
        EXPECT_EQ(Points[1].Free[1], 0);
        EXPECT_NEAR(static_cast<double>(Points[1].Free[2]), static_cast<double>(c.d2), 1e-15);
      }
    } catch (const Abort& a) {
      EXPECT_EQ(a.code, c.outcome == 3 ? kFloatingPoint : -1) << a.message;
      ClearFaults();
    }
  }
}

// An overflow inside a formula is a floating-point fault that names the point.
TEST(SolvePoint, OverflowInFormulaIsFault) {
  FpScope fp;
  Model m;
  m.SetSpecies(1, "+Fa*Da*Da-#1#", "", "+#1#");
  Control.SolveTolerance = 1e-12L;
  m.AddPoint('Y', {1});
  m.AddPoint('Y', {1e3000L});
  try {
    SolveAllPoints();
    FAIL();
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kFloatingPoint);
    EXPECT_NE(a.message.find("point 2"), std::string::npos) << a.message;
  }
  ClearFaults();
  EXPECT_TRUE(Points[1].Solved);
}
