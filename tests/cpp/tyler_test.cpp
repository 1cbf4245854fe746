// Tyler's shape: the parts Python cannot reach (the coordinatewise median in
// IEEE total order, the settings builder, the interrupt token, the strict
// cut-off of the χ² flags). The estimate itself is checked from Python against
// an independent NumPy fixed point (tests/python/test_tyler.py).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "interrupt_fixture.hpp"
#include "morlith/multivariate/mahalanobis.hpp"
#include "morlith/multivariate/tyler.hpp"
#include "morlith/util.hpp"
#include "morlith_core/error.hpp"

namespace {

namespace tyler = morlith::multivariate::tyler;
using morlith_core::ErrorKind;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNegNaN = std::copysign(kNaN, -1.0);

bool same_bits(double a, double b) { return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b)); }

struct MedianCase {
  std::vector<double> column;
  double median;
};

TEST(CoordinatewiseMedian, EachColumnInTotalOrder) {
  const std::vector<MedianCase> cases = {
      {{3.0, kNegNaN, 1.0}, 1.0},             // -NaN sorts first
      {{kNaN, 1.0, 2.0, 5.0}, 3.5},           // +NaN sorts last: (2 + 5) * 0.5
      {{kNaN, kNaN, 1.0}, kNaN},              // picked by position
      {{-0.0, 0.0, -0.0}, -0.0},              // -0 before +0
      {{0.0, -0.0}, 0.0},                     // (-0 + +0) * 0.5
      {{7.0}, 7.0},
      {{4.0, -1.5, 9.0, 2.0, 2.5, 100.0, 3.0}, 3.0},
  };
  for (const MedianCase& c : cases) {
    // Two columns, the second the first reversed, over the same rows.
    Eigen::MatrixXd x(static_cast<Eigen::Index>(c.column.size()), 2);
    for (std::size_t i = 0; i < c.column.size(); ++i) {
      x(static_cast<Eigen::Index>(i), 0) = c.column[i];
      x(static_cast<Eigen::Index>(c.column.size() - 1 - i), 1) = c.column[i];
    }
    const Eigen::MatrixXd before = x;
    const Eigen::VectorXd m = tyler::coordinatewise_median(x);
    ASSERT_EQ(m.size(), 2);
    EXPECT_TRUE(same_bits(m[0], c.median)) << m[0] << " vs " << c.median;
    EXPECT_TRUE(same_bits(m[1], c.median)) << m[1] << " vs " << c.median;
    EXPECT_TRUE(x.cwiseEqual(before).count() + x.array().isNaN().count() == x.size());
  }
}

// Long columns go through the selection; the reference is the sorting
// median of util::median.
TEST(CoordinatewiseMedian, LongColumnsAgreeWithTheSortedMedian) {
  std::mt19937_64 generator(17);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> pick(0, 9);
  const double specials[] = {kNaN, kNegNaN, -0.0, 0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min()};
  for (const Eigen::Index n : {257, 258, 1000, 4001, 30000}) {
    Eigen::MatrixXd x(n, 4);
    for (Eigen::Index i = 0; i < n; ++i) {
      x(i, 0) = normal(generator);
      x(i, 1) = static_cast<double>(pick(generator) % 3);       // few distinct values, many ties
      x(i, 2) = pick(generator) < 3 ? specials[pick(generator) % 8] : normal(generator) * 1e-300;
      x(i, 3) = 1000.0 + normal(generator) * 1e-9;                // one exponent, close mantissas
    }
    const Eigen::VectorXd m = tyler::coordinatewise_median(x);
    for (Eigen::Index j = 0; j < 4; ++j) {
      std::vector<double> column(x.col(j).begin(), x.col(j).end());
      const double expected = morlith::util::median(column);
      EXPECT_TRUE(same_bits(m[j], expected)) << "n=" << n << " column " << j << ": " << m[j] << " vs " << expected;
    }
  }
}

Eigen::MatrixXd sample() {
  Eigen::MatrixXd x(8, 2);
  x << 1.0, 2.0, -1.0, 0.5, 3.0, -2.0, 0.0, 1.0, 2.0, 2.0, -3.0, -1.0, 0.5, 4.0, 1.5, -0.5;
  return x;
}

TEST(TylerSettings, LocationBuilderKeepsTheLastCentreAndLeavesTheOriginal) {
  const tyler::Tyler median_centre(std::nullopt, 1e-10, 200);
  const tyler::Tyler first = median_centre.location(Eigen::Vector2d(9.0, 9.0));
  const tyler::Tyler last = tyler::Tyler(first).location(Eigen::Vector2d(0.25, -0.5));
  const auto fit_last = last.fit(sample());
  const auto fit_first = first.fit(sample());
  const auto fit_median = median_centre.fit(sample());
  ASSERT_TRUE(fit_last && fit_first && fit_median);
  EXPECT_EQ(fit_last->location, Eigen::Vector2d(0.25, -0.5));
  EXPECT_EQ(fit_first->location, Eigen::Vector2d(9.0, 9.0));
  EXPECT_EQ(fit_median->location, Eigen::Vector2d(0.75, 0.75));
  // A wrong length is the fit's to report; the builder stores anything.
  const auto wrong = std::move(last).location(Eigen::Vector3d::Zero()).fit(sample());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected length 2, got 3");
}

TEST(TylerFit, StopsWhenInterrupted) {
  test_fixture::StopAtFirstPoll stop;
  std::mt19937_64 generator(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Eigen::MatrixXd x(5000, 6);
  for (double& v : x.reshaped()) v = uniform(generator);
  const tyler::Tyler never_converges(std::nullopt, -1.0, std::numeric_limits<std::uint64_t>::max());
  const auto fit = never_converges.fit(x, stop.token());
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().kind(), ErrorKind::Interrupted);
  EXPECT_EQ(stop.polls(), 1);
}

TEST(TylerFit, ChiSquareFlagsAreStrictAndUseTheShapeDimension) {
  const double cutoff = *morlith::multivariate::mahalanobis::distance_cutoff(3, 0.975);
  ASSERT_NEAR(cutoff * cutoff, 9.348403604496148, 1e-9);  // scipy.stats.chi2.ppf(0.975, 3), SciPy 1.17.1
  Eigen::VectorXd distances(5);
  distances << cutoff, std::nextafter(cutoff, 10.0), kNaN, 0.0, std::nextafter(cutoff, 0.0);
  // p comes from the shape (3 × 3), not from the centre's length.
  const tyler::TylerFit fit{Eigen::VectorXd::Zero(1), Eigen::MatrixXd::Identity(3, 3), distances};
  EXPECT_EQ(*fit.outliers_assuming_chi2_radial(0.975), (std::vector<bool>{false, true, false, false, false}));
}

}  // namespace
