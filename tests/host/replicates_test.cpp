// Replicate means, weights and fit sums over a small point table.
#include "numeric/statistics.h"

#include "core/failure.h"
#include "platform/fpenv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quellar;

namespace {

struct TestPoint {
  char use;
  std::vector<std::vector<Real>> observations;  // per output
  std::vector<Real> computed;                   // per output
};

// Fills the tables with the points (one output per observation list) and the exponent.
void Load(const std::vector<TestPoint>& points, long outputs, Real exponent) {
  BasicData.NData = static_cast<int16_t>(points.size());
  BasicData.NSorties = static_cast<uint8_t>(outputs);
  Control.WeightExponent = exponent;
  for (long k = 1; k <= BasicData.NData; ++k) {
    const TestPoint& t = points[static_cast<size_t>(k - 1)];
    DataPoint& p = Points[k];
    p.Use = static_cast<uint8_t>(t.use);
    for (long o = 1; o <= outputs; ++o) {
      const auto& obs = t.observations[static_cast<size_t>(o - 1)];
      p.ReplicateCount[o] = static_cast<uint8_t>(obs.size());
      for (size_t r = 0; r < obs.size(); ++r) p.Replicate[o][static_cast<long>(r) + 1] = obs[r];
      p.Computed[o] = t.computed[static_cast<size_t>(o - 1)];
    }
  }
}

}  // namespace

TEST(Replicates, OneTwoThreeAtTheOnlyPoint) {
  FpScope fp;
  Load({{'Y', {{1, 2, 3}}, {2}}}, 1, 0);
  EXPECT_EQ(ReplicateMeans(), kTrue16);
  EXPECT_EQ(ComputeWeights(), kTrue16);
  EXPECT_EQ(Points[1].Mean[1], 2);
  EXPECT_EQ(GrandMean[1], 2);
  EXPECT_EQ(Points[1].Weight[1], 1);
  EXPECT_EQ(BasicData.NbPT, 3);
  EXPECT_EQ(BasicData.NbPI, 1);
  EXPECT_EQ(ResidualMeanSquare(), 2.0L / 3.0L);
  EXPECT_EQ(PureErrorMeanSquare(), 2.0L / 3.0L);
  EXPECT_EQ(DeterminationIndex(), 0);  // B = 0: the computed value is the grand mean
}

// A "N" point counts in the counters, the means and the grand means, but in no sum; an
// output without observations at a point counts nowhere.
TEST(Replicates, PointNotUsedCountsButEntersNoSum) {
  FpScope fp;
  Load({{'Y', {{1, 3}, {}}, {1, 5}}, {'N', {{10, 20, 30}, {4}}, {0, 0}}, {'Y', {{5}, {6, 8}}, {6, 8}}}, 2, 0);
  EXPECT_EQ(ReplicateMeans(), kTrue16);
  ComputeWeights();
  EXPECT_EQ(BasicData.NbPT, 9);
  EXPECT_EQ(BasicData.NbPI, 5);
  EXPECT_EQ(Points[2].Mean[1], 20);
  EXPECT_EQ(Points[1].Mean[2], 0);
  EXPECT_EQ(GrandMean[1], 69.0L / 6.0L);
  EXPECT_EQ(GrandMean[2], 6);
  EXPECT_EQ(Points[2].Weight[1], 0);
  // Sums over the "Y" points only:
  // Q = (1-1)^2 + (1-3)^2 + (6-5)^2 + (8-6)^2 + (8-8)^2 = 9 over W = 5.
  EXPECT_EQ(ResidualMeanSquare(), 9.0L / 5.0L);
  // About the means: (2-1)^2 + (2-3)^2 + 0 + (7-6)^2 + (7-8)^2 = 4 over 5.
  EXPECT_EQ(PureErrorMeanSquare(), 4.0L / 5.0L);
  // A = 2 (1-2)^2 + 1 (6-5)^2 + 2 (8-7)^2 = 5; B = 2 (1-g1)^2 + (6-g1)^2 + 2 (8-6)^2.
  const Real g1 = 69.0L / 6.0L;
  const Real b = 2 * ((1 - g1) * (1 - g1)) + 1 * ((6 - g1) * (6 - g1)) + 2 * ((8 - 6.0L) * (8 - 6.0L));
  EXPECT_EQ(DeterminationIndex(), 1 - 5 / b);
}

TEST(Replicates, WeightsByExponentAndMean) {
  struct Case {
    char use;
    Real exponent;
    Real mean;
    Real weight;
  };
  const Case cases[] = {
      {'Y', 0, 0, 1},          {'Y', 0, -3, 1},          {'Y', 1, 4, 0.25L},      {'Y', 2, 4, 1.0L / 16},
      {'Y', 2, 0, 0},          {'Y', 2, 1e-201L, 0},     {'Y', 2, -4, 0},         {'N', 0, 4, 0},
      {'1', 1, 4, 0},          {'Y', 0.5L, 4, 0.5L},
  };
  FpScope fp;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.exponent));
    Load({{c.use, {{c.mean}}, {0}}}, 1, c.exponent);
    ReplicateMeans();
    ComputeWeights();
    EXPECT_EQ(Points[1].Weight[1], c.weight) << c.use << " mean " << static_cast<double>(c.mean);
  }
}

TEST(Replicates, NoUsedPointOrNoObservationGivesZeros) {
  FpScope fp;
  Load({{'N', {{1, 2}}, {7}}, {'X', {{3}}, {9}}}, 1, 0);
  EXPECT_EQ(ReplicateMeans(), kTrue16);
  ComputeWeights();
  EXPECT_EQ(ResidualMeanSquare(), 0);
  EXPECT_EQ(PureErrorMeanSquare(), 0);
  EXPECT_EQ(DeterminationIndex(), 0);

  Load({{'Y', {{}}, {7}}}, 1, 0);
  EXPECT_EQ(ReplicateMeans(), kFalse16);
  EXPECT_EQ(BasicData.NbPI, 0);
  EXPECT_EQ(GrandMean[1], 0);
}

TEST(Replicates, NotANumberPassesThroughWithoutFault) {
  FpScope fp;
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  Load({{'Y', {{1, nan}}, {1}}, {'Y', {{2}}, {2}}}, 1, 1);
  ReplicateMeans();
  ComputeWeights();
  EXPECT_TRUE(std::isnan(Points[1].Mean[1]));
  EXPECT_EQ(Points[1].Weight[1], 0);  // a mean that is not a number is not above the threshold
  EXPECT_TRUE(std::isnan(ResidualMeanSquare()));
  // The grand mean is not a number, so the sum about it is not above the threshold.
  EXPECT_EQ(DeterminationIndex(), 0);
}

TEST(Replicates, MoreThan32767ObservationsIsIntegerOverflow) {
  FpScope fp;
  BasicData.NData = 600;
  BasicData.NSorties = 12;
  for (long k = 1; k <= 600; ++k)
    for (long o = 1; o <= 12; ++o) Points[k].ReplicateCount[o] = 5;  // 36000 observations
  try {
    ReplicateMeans();
    FAIL() << "no overflow";
  } catch (const Abort& a) {
    EXPECT_EQ(a.code, kIntegerOverflow);
    EXPECT_NE(a.message.find("NbPT"), std::string::npos) << a.message;
  }
  for (long k = 1; k <= 600; ++k)
    for (long o = 1; o <= 12; ++o) Points[k].ReplicateCount[o] = k <= 330 ? 5 : 4;  // 32760
  EXPECT_EQ(ReplicateMeans(), kTrue16);
  EXPECT_EQ(BasicData.NbPT, 32760);
  EXPECT_EQ(BasicData.NbPI, 7200);
}
