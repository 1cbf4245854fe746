// Distances under a given centre and scatter, the χ² cut-off and the outlier
// rule, stand-alone and on a ScatterFit. References are closed forms:
// Euclidean norms under the identity, scaled norms under a diagonal scatter,
// and the χ² quantile with two degrees of freedom, −2·ln(1 − q).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "morlith/multivariate/distances.hpp"
#include "morlith/multivariate/mahalanobis.hpp"
#include "morlith/multivariate/scatter_fit.hpp"
#include "morlith_core/error.hpp"

namespace {

namespace mv = morlith::multivariate;
namespace mahalanobis = morlith::multivariate::mahalanobis;
using morlith_core::ErrorKind;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::MatrixXd rows3x2() {
  Eigen::MatrixXd x(3, 2);
  x << 3.0, 4.0, -1.0, 0.0, 0.5, -0.5;
  return x;
}

TEST(MahalanobisDistances, IdentityGivesEuclideanNorms) {
  const auto d = mahalanobis::mahalanobis_distances(rows3x2(), Eigen::Vector2d::Zero(), Eigen::Matrix2d::Identity());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Eigen::Vector3d(5.0, 1.0, std::sqrt(0.5)));
}

TEST(MahalanobisDistances, DiagonalScatterAndLocation) {
  // Scatter diag(4, 0.25) divides the first coordinate by 2 and doubles the second.
  Eigen::Matrix2d s;
  s << 4.0, 0.0, 0.0, 0.25;
  const auto d = mahalanobis::mahalanobis_distances(rows3x2(), Eigen::Vector2d(1.0, 0.0), s);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Eigen::Vector3d(std::hypot(1.0, 8.0), 1.0, std::hypot(0.25, 1.0)));
}

TEST(MahalanobisDistances, ShapesAreCheckedInOrder) {
  const Eigen::MatrixXd x = Eigen::MatrixXd::Ones(4, 3);
  const struct {
    Eigen::VectorXd location;
    Eigen::MatrixXd scatter;
    const char* message;
  } cases[] = {
      {Eigen::VectorXd::Zero(2), Eigen::MatrixXd::Identity(3, 3), "dimension mismatch: expected length 3, got 2"},
      {Eigen::VectorXd::Zero(3), Eigen::MatrixXd::Identity(4, 3), "dimension mismatch: expected length 3, got 4"},
      {Eigen::VectorXd::Zero(3), Eigen::MatrixXd::Identity(3, 5), "dimension mismatch: expected length 3, got 5"},
      {Eigen::VectorXd::Zero(2), Eigen::MatrixXd::Identity(4, 3), "dimension mismatch: expected length 3, got 2"},
      {Eigen::VectorXd::Zero(3), Eigen::MatrixXd::Identity(2, 5), "dimension mismatch: expected length 3, got 2"},
  };
  for (const auto& c : cases) {
    const auto d = mahalanobis::mahalanobis_distances(x, c.location, c.scatter);
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().kind(), ErrorKind::DimensionMismatch);
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(MahalanobisDistances, ScatterIsJudgedEvenWithoutRows) {
  Eigen::Matrix2d nan_below;
  nan_below << 1.0, 0.0, kNaN, 1.0;
  for (const Eigen::MatrixXd& s : {Eigen::MatrixXd(Eigen::Matrix2d::Zero()), Eigen::MatrixXd(nan_below)}) {
    for (const Eigen::Index n : {0, 3}) {
      const auto d = mahalanobis::mahalanobis_distances(Eigen::MatrixXd::Ones(n, 2), Eigen::Vector2d::Zero(), s);
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message(), "design matrix is singular or rank-deficient");
    }
  }
  const auto empty = mahalanobis::mahalanobis_distances(Eigen::MatrixXd(0, 2), Eigen::Vector2d::Zero(),
                                                        Eigen::Matrix2d::Identity());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0);
}

TEST(MahalanobisDistances, OnlyTheLowerTriangleCounts) {
  Eigen::Matrix2d lower_only;
  lower_only << 2.0, kNaN, 0.5, 1.0;
  Eigen::Matrix2d symmetric;
  symmetric << 2.0, 0.5, 0.5, 1.0;
  const auto a = mahalanobis::mahalanobis_distances(rows3x2(), Eigen::Vector2d::Zero(), lower_only);
  const auto b = mahalanobis::mahalanobis_distances(rows3x2(), Eigen::Vector2d::Zero(), symmetric);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
}

TEST(DistancesFrom, NaNRowsAndNegativeRoundingStayNaN) {
  Eigen::MatrixXd x(2, 2);
  x << kNaN, 0.0, 1.0, 1.0;
  const auto d = mv::distances_from(x, Eigen::Vector2d::Zero(), Eigen::Matrix2d::Identity());
  ASSERT_TRUE(d);
  EXPECT_TRUE(std::isnan((*d)(0)));
  EXPECT_EQ((*d)(1), std::sqrt(2.0));
}

TEST(FarDistance, InfiniteRowsAreInfinitelyFarAndNaNRowsHaveNone) {
  // The second look of distances_from and MScatter at a row whose square is
  // not a number >= 0; S = [[1, 0.9], [0.9, 1]].
  Eigen::Matrix2d inverse;
  inverse << 1.0, -0.9, -0.9, 1.0;
  inverse /= 0.19;
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  const struct {
    Eigen::RowVector2d row;
    Eigen::Vector2d location;
    std::optional<double> distance;
  } cases[] = {
      {{inf, 0.0}, {0.0, 0.0}, inf},
      {{inf, -inf}, {1.0, 2.0}, inf},
      {{-inf, -inf}, {0.0, 0.0}, inf},
      // finite, but its centring overflows
      {{big, 0.0}, {-big, 0.0}, inf},
      // a NaN is the row's own, and stays
      {{kNaN, inf}, {0.0, 0.0}, std::nullopt},
      {{kNaN, 0.0}, {0.0, 0.0}, std::nullopt},
      // about a location that is not finite there is nothing to measure
      {{inf, 0.0}, {inf, 0.0}, std::nullopt},
      {{1.0, 0.0}, {0.0, -inf}, std::nullopt},
      {{1.0, 0.0}, {kNaN, 0.0}, std::nullopt},
      // a finite row whose terms do not overflow has its square already
      {{1.0, 2.0}, {0.0, 0.0}, std::nullopt},
      // one term overflows, the other does not; the distance
      // a·√((1 − 2·0.9·1.5 + 1.5²)/0.19) fits in a double
      {{7e153, 1.05e154}, {0.0, 0.0}, 7e153 * std::sqrt(0.55 / 0.19)},
  };
  for (const auto& c : cases) {
    const std::optional<double> d = mv::far_distance(c.row, c.location, inverse);
    ASSERT_EQ(d.has_value(), c.distance.has_value()) << c.row << " about " << c.location.transpose();
    if (!d) continue;
    if (std::isinf(*c.distance)) {
      EXPECT_EQ(*d, *c.distance) << c.row;
    } else {
      EXPECT_NEAR(*d, *c.distance, 1e-14 * *c.distance) << c.row;
    }
  }
}

TEST(ClassicalCovariance, NoRowsIsInsufficientData) {
  const auto fit = mahalanobis::classical_covariance(Eigen::MatrixXd(0, 3));
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().message(), "insufficient data: needed 1, got 0");
  const auto one = mahalanobis::classical_covariance(Eigen::MatrixXd::Constant(1, 2, 4.0));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->mean, Eigen::Vector2d(4.0, 4.0));
  EXPECT_EQ(one->covariance, Eigen::Matrix2d::Zero());
}

TEST(DistanceCutoff, SquareRootOfTheChi2Quantile) {
  EXPECT_NEAR(*mahalanobis::distance_cutoff(2, 0.5), std::sqrt(2.0 * std::log(2.0)), 1e-12);
  EXPECT_NEAR(*mahalanobis::distance_cutoff(2, 0.975), std::sqrt(-2.0 * std::log(0.025)), 1e-12);
  // χ²₁ is a squared standard normal: scipy.stats.norm.ppf(0.9875), SciPy 1.17.1.
  EXPECT_NEAR(*mahalanobis::distance_cutoff(1, 0.975), 2.241402727604947, 1e-12);
}

TEST(OutlierFlags, StrictAndNaNNeverFlagged) {
  const double c = *mahalanobis::distance_cutoff(3, 0.9);
  const std::vector<double> d{c, std::nextafter(c, 10.0), std::nextafter(c, 0.0), kNaN, 0.0, 1e300};
  const std::vector<bool> expected{false, true, false, false, false, true};
  EXPECT_EQ(*mahalanobis::outlier_flags(d, 3, 0.9), expected);
  EXPECT_TRUE(mahalanobis::outlier_flags({}, 3, 0.9)->empty());
}

TEST(ScatterFitRule, PFromTheScatterNotFromTheDistances) {
  // Two variables, three rows: the cut-off is that of p = 2.
  const double c = *mahalanobis::distance_cutoff(2, 0.975);
  const mv::ScatterFit fit{Eigen::Vector2d::Zero(), Eigen::Matrix2d::Identity(), Eigen::Vector3d(c, 3.0, kNaN),
                           Eigen::Vector3d::Ones()};
  EXPECT_EQ(*fit.distance_cutoff(0.975), c);
  EXPECT_NEAR(*fit.distance_cutoff(0.975), 2.716203031481239, 1e-12);
  EXPECT_NEAR(*fit.distance_cutoff(0.5), 1.1774100225154747, 1e-12);
  EXPECT_EQ(*fit.outliers(0.975), (std::vector<bool>{false, true, false}));
}

TEST(ScatterFitRule, NoVariablesFailAsTheFreeFunctionsDo) {
  // No estimator builds such a record (each refuses p = 0), but a record
  // assembled by hand must not turn a bisection artefact into a cut-off.
  const mv::ScatterFit fit{Eigen::VectorXd(0), Eigen::MatrixXd(0, 0), Eigen::Vector2d(0.5, 3.0),
                           Eigen::Vector2d::Ones()};
  for (const double q : {0.5, 97.5}) {
    ASSERT_FALSE(fit.distance_cutoff(q));
    EXPECT_EQ(fit.distance_cutoff(q).error().message(), "design matrix is singular or rank-deficient");
    ASSERT_FALSE(fit.outliers(q));
    EXPECT_EQ(fit.outliers(q).error().message(), "design matrix is singular or rank-deficient");
  }
}

}  // namespace
