// The fit through the exported functions, as a host runs it: whole fits of synthetic
// titrations made from known constants with noise, compared with the truth and with an
// independent least-squares fit; and what a host sees of Changement_parametres and
// Calcul_final at their edges.
#include "host/fit_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qtest {
namespace {

const char* const kOneToOne = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
const char* const kShift = "A2*F1/D1 + A3*A1*F1*F2/D1";

// Free host of the 1:1 model (closed form) at constant K and totals h, g.
long double FreeHost(long double K, long double h, long double g) {
  const long double b = 1 + K * (g - h);
  return (-b + std::sqrt(b * b + 4 * K * h)) / (2 * K);
}

// Free guest of the 1:2 model (constants K1, K1*K2) by bisection of the guest balance.
long double FreeGuest12(long double K1, long double K2, long double h, long double g, long double& host) {
  long double lo = 0, hi = g;
  for (int i = 0; i < 200 && lo < hi; ++i) {
    const long double mid = 0.5L * (lo + hi);
    if (mid == lo || mid == hi) break;
    const long double H = h / (1 + K1 * mid + K1 * K2 * mid * mid);
    if (mid + H * (K1 * mid + 2 * K1 * K2 * mid * mid) - g > 0) hi = mid; else lo = mid;
  }
  const long double G = 0.5L * (lo + hi);
  host = h / (1 + K1 * G + K1 * K2 * G * G);
  return G;
}

enum Kind { kNmr, kNmrTiedBounded, kAbsorbance12 };

struct FitCase {
  const char* name;
  Kind kind;
  int points;
  int replicates;
  double exponent;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class WholeFit : public ::testing::TestWithParam<FitCase> {};

// The synthetic data set of a case: the host model, the truth, and the observations in
// the order point, output, replicate, for the independent fit.
struct Synthetic {
  std::vector<long double> truth;
  std::vector<size_t> free;  // adjustable parameters (0-based)
  std::function<void(std::vector<long double>&)> tie;
  ModelFunction f;
  std::vector<long double> y, w;
};

Synthetic Describe(const FitCase& c, HostModel& m) {
  Synthetic s;
  Noise noise(20261214u + static_cast<uint64_t>(c.points * 7 + c.replicates + c.kind * 1000));
  const int nd = c.points;
  int outputs = 1;
  std::vector<std::vector<long double>> totals(nd);
  std::function<std::vector<long double>(const std::vector<long double>&, int)> outputsAt;
  double sigma = 0.002;
  m.model = kOneToOne;
  m.species = {{"D1", ""}, {"D2", ""}};
  for (int k = 0; k < nd; ++k) totals[k] = {0.004L, 0.0002L + 0.06L * (k + 1) / nd};
  if (c.kind == kNmr) {
    s.truth = {180, 7.2L, 8.45L};
    m.parameters = {Param(100), Param(7.0), Param(8.1)};
    m.outputs = {kShift};
    s.free = {0, 1, 2};
    outputsAt = [totals](const std::vector<long double>& t, int k) {
      const long double h = totals[k][0], g = totals[k][1], H = FreeHost(t[0], h, g);
      return std::vector<long double>{(t[1] * H + t[2] * (h - H)) / h};
    };
  } else if (c.kind == kNmrTiedBounded) {
    // A4 starts above its maximum: the constraints put it there and fix it. A5 is tied.
    s.truth = {180, 7.2L, 8.45L, 3.1L, 3.55L};
    m.parameters = {Param(100), Param(7.0), Param(8.1), Param(3.6, -1, "3.1", ""), Param(0, 0, "", "A3 - 4.9")};
    m.outputs = {kShift, "A4*F1/D1 + A5*A1*F1*F2/D1"};
    outputs = 2;
    s.free = {0, 1, 2};
    s.tie = [](std::vector<long double>& t) {
      t[3] = 3.1L;
      t[4] = t[2] - 4.9L;
    };
    outputsAt = [totals](const std::vector<long double>& t, int k) {
      const long double h = totals[k][0], g = totals[k][1], H = FreeHost(t[0], h, g);
      return std::vector<long double>{(t[1] * H + t[2] * (h - H)) / h, (t[3] * H + t[4] * (h - H)) / h};
    };
  } else {
    m.model = "F1 + F2 + A1*F1*F2 + A1*A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2)";
    s.truth = {4000, 600, 1200, 5200, 9800, 300, 2500, 6200, 2400, 900, 400};
    m.parameters = {Param(3000), Param(800), Param(1000), Param(4500), Param(11000), Param(350), Param(2200), Param(7000), Param(2000), Param(1000), Param(300)};
    m.outputs = {"A3*F1 + A4*A1*F1*F2 + A5*A1*A2*F1*F2^2", "A6*F1 + A7*A1*F1*F2 + A8*A1*A2*F1*F2^2",
                 "A9*F1 + A10*A1*F1*F2 + A11*A1*A2*F1*F2^2"};
    outputs = 3;
    sigma = 0.001;
    s.free = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int k = 0; k < nd; ++k) totals[k] = {2e-4L, 1e-5L + 8e-3L * (k + 1) / nd};
    outputsAt = [totals](const std::vector<long double>& t, int k) {
      const long double h = totals[k][0], g = totals[k][1];
      long double H;
      const long double G = FreeGuest12(t[0], t[1], h, g, H);
      const long double hg = t[0] * H * G, hg2 = t[0] * t[1] * H * G * G;
      return std::vector<long double>{t[2] * H + t[3] * hg + t[4] * hg2, t[5] * H + t[6] * hg + t[7] * hg2,
                                      t[8] * H + t[9] * hg + t[10] * hg2};
    };
  }
  m.weight_exponent = c.exponent;
  m.solve_tolerance = 1e-13;
  m.relative_tolerance = 1e-14;
  for (int k = 0; k < nd; ++k) {
    std::vector<long double> exact = outputsAt(s.truth, k);
    std::vector<std::vector<double>> obs(outputs);
    for (int o = 0; o < outputs; ++o) {
      long double mean = 0;
      for (int r = 0; r < c.replicates; ++r) {
        obs[o].push_back(static_cast<double>(exact[o]) + sigma * noise.Normal());
        mean += obs[o].back();
      }
      mean /= c.replicates;
      const long double weight = c.exponent == 0 ? 1 : std::pow(mean, -static_cast<long double>(c.exponent));
      for (double v : obs[o]) {
        s.y.push_back(v);
        s.w.push_back(weight);
      }
    }
    m.points.push_back(Point('Y', {static_cast<double>(totals[k][0]), static_cast<double>(totals[k][1])}, obs));
  }
  const int per_point = outputs * c.replicates;
  const int replicates = c.replicates;
  s.f = [=](const std::vector<long double>& t, size_t i) {
    const int k = static_cast<int>(i) / per_point;
    const int o = (static_cast<int>(i) % per_point) / replicates;
    return outputsAt(t, k)[static_cast<size_t>(o)];
  };
  return s;
}

TEST_P(WholeFit, FindsTheConstantsOfTheData) {
  const FitCase& c = GetParam();
  HostModel m;
  Synthetic s = Describe(c, m);
  FitRun run = RunFit(m, 200);
  ASSERT_EQ(run.initial_code, 0) << run.failure;
  ASSERT_EQ(run.final_code, 0) << run.failure;
  ASSERT_EQ(run.status, 0);
  ASSERT_TRUE(run.converged) << "after " << run.iterations << " iterations";
  EXPECT_TRUE(run.all_solved);
  std::vector<long double> start(s.truth);
  const std::vector<long double> independent = IndependentFit(s.f, s.y, s.w, start, s.free, s.tie);
  const Deviations sd = IndependentDeviations(s.f, s.y, s.w, independent, s.free, s.tie,
                                              static_cast<size_t>(c.replicates), c.exponent);
  for (size_t a = 0; a < s.free.size(); ++a) {
    const size_t p = s.free[a];
    SCOPED_TRACE("A" + std::to_string(p + 1));
    EXPECT_NE(run.adjustable[p], 0);
    ASSERT_GT(run.sd[p], 0);
    // Within three standard deviations of the truth (the classical deviation of a
    // least-squares estimate: the module's own deviation uses the geometric mean of the
    // pairs' mean squares, which is smaller, about 0.53 times for single observations).
    const double classical = static_cast<double>(sd.classical[a]);
    EXPECT_LE(std::fabs(run.value[p] - static_cast<double>(s.truth[p])), 3 * classical)
        << run.value[p] << " +- " << classical << " truth " << static_cast<double>(s.truth[p]);
    // The same minimum as the independent fit, within 1% of the deviation.
    EXPECT_LE(std::fabs(run.value[p] - static_cast<double>(independent[p])), 0.01 * run.sd[p])
        << run.value[p] << " independent " << static_cast<double>(independent[p]);
    // The module's deviation (its variance factor and the inverse of its undamped normal
    // matrix) within 1% of the same quantity computed here: its derivatives are central
    // differences over +-1%, whose small errors the correlation of the parameters magnifies
    // in the inverse (0.5% at most on these titrations).
    EXPECT_NEAR(run.sd[p] / static_cast<double>(sd.module[a]), 1, 1e-2)
        << run.sd[p] << " classical " << classical;
  }
  if (c.kind == kNmrTiedBounded) {
    EXPECT_EQ(run.adjustable[3], 0);
    EXPECT_EQ(run.value[3], 3.1);
    EXPECT_NEAR(run.value[4], run.value[2] - 4.9, 1e-12);
  }
  RecordProperty("iterations", run.iterations);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(FileExists(m.file));
}

INSTANTIATE_TEST_SUITE_P(Titrations, WholeFit,
                         ::testing::Values(FitCase{"nmr_40_points", kNmr, 40, 1, 0},
                                           FitCase{"nmr_40_points_3_replicates", kNmr, 40, 3, 0},
                                           FitCase{"nmr_600_points", kNmr, 600, 1, 0},
                                           FitCase{"nmr_600_points_3_replicates", kNmr, 600, 3, 0},
                                           FitCase{"nmr_weight_exponent_1", kNmr, 40, 3, 1},
                                           FitCase{"nmr_weight_exponent_2", kNmr, 40, 3, 2},
                                           FitCase{"nmr_tied_and_bounded", kNmrTiedBounded, 40, 2, 0},
                                           FitCase{"absorbance_1_to_2", kAbsorbance12, 60, 1, 0}),
                         [](const auto& item) { return std::string(item.param.name); });

// ---- edges of Changement_parametres and Calcul_final ------------------------------------

// A small 1:1 titration for the edge cases.
void SmallTitration(HostModel& m, int nd = 12) {
  m.model = kOneToOne;
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(100), Param(7.0), Param(8.1)};
  m.outputs = {kShift};
  Noise noise(7);
  for (int k = 1; k <= nd; ++k) {
    const double h = 0.004, g = 0.005 * k;
    const long double H = FreeHost(180, h, g);
    const double shift = static_cast<double>((7.2L * H + 8.45L * (h - H)) / h);
    m.points.push_back(Point('Y', {h, g}, {{shift + 0.002 * noise.Normal()}}));
  }
  m.solve_tolerance = 1e-13;
  m.relative_tolerance = 1e-14;
}

// Without a model there is nothing to iterate or finish: a failed call that says so, before
// any Calcul_initial, after a failed one, and after Fin.
TEST(FitEntries, NoModelIsAFailedCall) {
  HostModel m;
  SmallTitration(m);
  m.Build();
  for (int stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    if (stage == 1) {
      m.file = m.dir + "/missing.dat";
      SetSlotString(m.RecordSlot(QR_FILE_NAME), m.file);
      ASSERT_NE(m.CalculInitial().code, 0);
    }
    if (stage == 2) {
      m.file = m.dir + "/points.dat";
      SetSlotString(m.RecordSlot(QR_FILE_NAME), m.file);
      ASSERT_EQ(m.CalculInitial().code, 0);
      ASSERT_EQ(m.Fin().code, 0);
    }
    m.Set<int16_t>(QR_ITERATE, -1);
    CallResult r = m.ChangementParametres();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.failure.find("no model"), std::string::npos) << r.failure;
    r = m.CalculFinal();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.failure.find("no model"), std::string::npos) << r.failure;
  }
}

// After a formula error the model is loaded but not usable: both entries only report Status.
TEST(FitEntries, FormulaErrorOnlyReportsStatus) {
  HostModel m;
  SmallTitration(m);
  m.outputs = {"A2*Sqrt(F1)"};
  ASSERT_EQ(m.CalculInitial().code, 0);
  const int16_t status = m.Status();
  ASSERT_NE(status, 0);
  const long size = FileSize(m.file);
  m.Set<double>(QR_RESIDUAL_VARIANCE, 123.0);
  m.Set<int16_t>(QR_STATUS, 0);
  m.Set<int16_t>(QR_ITERATE, -1);
  EXPECT_EQ(m.ChangementParametres().code, 0);
  EXPECT_EQ(m.Status(), status);
  m.Set<int16_t>(QR_STATUS, 0);
  m.Set<int16_t>(QR_CONVERGED, -1);
  EXPECT_EQ(m.CalculFinal().code, 0);
  EXPECT_EQ(m.Status(), status);
  EXPECT_EQ(m.ResidualVariance(), 123.0);
  EXPECT_EQ(m.Value(1), 100.0);
  EXPECT_EQ(FileSize(m.file), size);
}

// Iterate false: nothing is computed and only Status is written. One iteration then moves the
// parameters, writes them and the statistics back and rewrites the point file; a point
// marked "N" counts in the degrees of freedom but changes nothing of the fit.
TEST(FitEntries, OneIterationAndWhatItWrites) {
  double values[2][3];
  for (int withN = 0; withN < 2; ++withN) {
    HostModel m;
    SmallTitration(m);
    if (withN) m.points.push_back(Point('N', {0.004, 0.03}, {{99.0}}));
    ASSERT_EQ(m.CalculInitial().code, 0);
    ASSERT_EQ(m.Status(), 0);
    const auto before = m.FilePoints();
    m.Set<double>(QR_RESIDUAL_VARIANCE, -5.0);
    EXPECT_EQ(m.ChangementParametres().code, 0);  // Iterate is false
    EXPECT_EQ(m.ResidualVariance(), -5.0);
    EXPECT_EQ(m.Value(1), 100.0);
    EXPECT_EQ(m.FilePoints()[0].computed[0], before[0].computed[0]);

    m.Set<int16_t>(QR_ITERATE, -1);
    m.Set<int16_t>(QR_CONVERGED, -1);
    ASSERT_EQ(m.ChangementParametres().code, 0);
    EXPECT_EQ(m.Status(), 0);
    EXPECT_EQ(m.Converged(), 0);
    EXPECT_NE(m.AllSolved(), 0);
    EXPECT_NE(m.Value(1), 100.0);
    EXPECT_LE(m.Value(1), 150.0) << "a step of at most half the value";
    EXPECT_GE(m.Value(1), 50.0);
    EXPECT_EQ(m.Adjustable(1), -1);
    EXPECT_GT(m.ResidualVariance(), 0);
    EXPECT_GT(m.Determination(), 0.5);
    EXPECT_EQ(m.FreedomFit(), 12 + withN - 3 - 1);
    EXPECT_EQ(m.FreedomReplicates(), 0);
    const auto after = m.FilePoints();
    EXPECT_NE(after[0].computed[0], before[0].computed[0]);
    if (withN) {
      EXPECT_NE(after[12].computed[0], 0.0) << "an \"N\" point is computed too";
    }
    for (int p = 1; p <= 3; ++p) values[withN][p - 1] = m.Value(p);
  }
  for (int p = 0; p < 3; ++p) EXPECT_EQ(values[0][p], values[1][p]) << "A" << p + 1;
}

// Converged false: Calcul_final computes the points but no statistics; the SD returned is the
// one left from the last final statistics, 0 for the first model, for adjustable parameters
// only. A fixed parameter keeps the host's SD slot.
TEST(FitEntries, FinalWithoutConvergenceLeavesTheDeviations) {
  HostModel m;
  SmallTitration(m);
  m.parameters[1].adjustable = 0;
  m.relative_tolerance = 0;  // never converged
  ASSERT_EQ(m.CalculInitial().code, 0);
  const double host_sd = 96.0;
  for (int p = 0; p < 3; ++p) std::memcpy(m.parameter_block + QP_SD + 8 * p, &host_sd, 8);
  m.Set<int16_t>(QR_ITERATE, -1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m.ChangementParametres().code, 0);
  EXPECT_EQ(m.Converged(), 0);
  ASSERT_EQ(m.CalculFinal().code, 0);
  EXPECT_EQ(m.Status(), 0);
  EXPECT_NE(m.AllSolved(), 0);
  EXPECT_EQ(m.SD(1), 0.0);
  EXPECT_EQ(m.SD(2), 96.0);
  EXPECT_EQ(m.SD(3), 0.0);
  EXPECT_EQ(m.Adjustable(2), 0);
  EXPECT_EQ(m.Value(2), 7.0) << "a fixed parameter keeps its value";
  // Converged now (as a host may decide): the deviations are computed.
  m.Set<int16_t>(QR_CONVERGED, -1);
  ASSERT_EQ(m.CalculFinal().code, 0);
  EXPECT_GT(m.SD(1), 0.0);
  EXPECT_EQ(m.SD(2), 96.0);
  EXPECT_GT(m.SD(3), 0.0);
}

// A variance factor beyond the range of reals is a failed Calcul_final that names the factor,
// not a later step. Replicates of mean 1e-100 scattered by 1e300 and a weight exponent of 45:
// the weights (1e4500) and the normal matrix still fit the reals, the factor exp(11743) does
// not.
TEST(FitEntries, OverflowOfTheVarianceFactorIsNamed) {
  HostModel m;
  m.model = "F1 - D1*Ln(F1)";
  m.species = {{"D1", ""}};
  m.parameters = {{1.0, -1, "", ""}};
  m.outputs = {"A1"};
  m.points = {Point('Y', {1}, {{1e300, -1e300, 3e-100}})};
  m.weight_exponent = 45;
  const CallResult initial = m.CalculInitial();
  ASSERT_EQ(initial.code, 0) << initial.failure;
  m.Set<int16_t>(QR_CONVERGED, -1);
  m.Set<double>(QR_RESIDUAL_VARIANCE, 1.0);
  CallResult r = m.CalculFinal();
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.failure.find("overflow in the variance factor"), std::string::npos) << r.failure;
  if (kFailureInfoExported) {
    EXPECT_EQ(r.info.entry, QUELLAR_ENTRY_CALCUL_FINAL);
  }
}

// A parameter that no output depends on makes the normal matrix singular: Status 2, no
// parameter moves, and every later call reports a non-zero Status until the next model.
TEST(FitEntries, SingularStepChangesNothingAndPersists) {
  HostModel m;
  SmallTitration(m);
  m.parameters.push_back(Param(5.0));  // A4, in no formula
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  m.Set<int16_t>(QR_ITERATE, -1);
  ASSERT_EQ(m.ChangementParametres().code, 0);
  EXPECT_EQ(m.Status(), 2);
  EXPECT_EQ(m.Value(1), 100.0);
  EXPECT_EQ(m.Value(4), 5.0);
  ASSERT_EQ(m.ChangementParametres().code, 0);
  EXPECT_NE(m.Status(), 0);
  // Fin with a non-zero Status does nothing: the point file stays.
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_TRUE(FileExists(m.file));
}

// A point of no kind is never solved: its outputs are 0 after the first computation,
// recomputed from its free values by a parameter change, and its Solved value (false)
// makes Calcul_final report that not every point was solved.
TEST(FitEntries, PointOfNoKind) {
  HostModel m;
  SmallTitration(m);
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1 + A4"};
  m.parameters.push_back(Param(0.25, 0));
  m.points.push_back(Point('X', {0.004, 0.03}, {{8.0}}));
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  EXPECT_EQ(m.FilePoints()[12].computed[0], 0.0);
  m.Set<int16_t>(QR_ITERATE, -1);
  ASSERT_EQ(m.ChangementParametres().code, 0);
  EXPECT_NE(m.AllSolved(), 0) << "only ordinary points are solved";
  EXPECT_EQ(m.FilePoints()[12].computed[0], 0.25) << "from its free values, which are 0";
  ASSERT_EQ(m.CalculFinal().code, 0);
  EXPECT_EQ(m.AllSolved(), 0);
  EXPECT_EQ(m.FilePoints()[12].solved, 0);
}

// Fin releases the model and deletes the file; a second Fin finds nothing to do.
TEST(FitEntries, FinTwice) {
  HostModel m;
  SmallTitration(m);
  FitRun run = RunFit(m, 50);
  ASSERT_EQ(run.final_code, 0) << run.failure;
  ASSERT_TRUE(run.converged);
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(FileExists(m.file));
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_EQ(m.Status(), 0);
}

}  // namespace
}  // namespace qtest

namespace qtest {
namespace {

// Without species a point has no active species: its system of order 0 adds 1 to Status for
// every adjustable parameter, and the step is not taken (a model without species is fitted
// with one trivial species instead, as the certified problems are).
TEST(FitEntries, NoSpeciesGivesAnEmptyPointSystem) {
  HostModel m;
  m.model = "1";
  m.conditions = 1;
  m.parameters = {Param(240), Param(5.5e-4)};
  m.outputs = {"A1*(1-Exp(-A2*P1))"};
  for (double x : {77.6, 114.9, 141.1, 190.8}) m.points.push_back(Point('Y', {}, {{x * 0.1}}, {x}));
  ASSERT_EQ(m.CalculInitial().code, 0);
  ASSERT_EQ(m.Status(), 0);
  m.Set<int16_t>(QR_ITERATE, -1);
  ASSERT_EQ(m.ChangementParametres().code, 0);
  EXPECT_EQ(m.Status(), 2);
  EXPECT_EQ(m.Value(1), 240.0);
}

}  // namespace
}  // namespace qtest

namespace qtest {
namespace {

// The damping multiplies the diagonal of the normal matrix: with one adjustable parameter a
// damping of 1 halves the step that no damping gives.
TEST(FitEntries, DampingOfOneHalvesASingleStep) {
  double moved[2];
  for (int d = 0; d < 2; ++d) {
    HostModel m;
    SmallTitration(m);
    m.parameters = {Param(150), Param(7.2, 0), Param(8.45, 0)};
    m.damping = d;
    ASSERT_EQ(m.CalculInitial().code, 0);
    m.Set<int16_t>(QR_ITERATE, -1);
    ASSERT_EQ(m.ChangementParametres().code, 0);
    ASSERT_EQ(m.Status(), 0);
    moved[d] = m.Value(1) - 150;
  }
  EXPECT_GT(moved[0], 1);
  EXPECT_NEAR(moved[1] / moved[0], 0.5, 1e-12);
}

}  // namespace
}  // namespace qtest
