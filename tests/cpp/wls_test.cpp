#include "morlith/wls.hpp"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using morlith::wls::weighted_least_squares;
using morlith::wls::Workspace;
using morlith_core::ErrorKind;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A well-conditioned design with an intercept, n × 3.
Eigen::MatrixXd design(Eigen::Index n) {
  Eigen::MatrixXd x(n, 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    x.row(i) << 1.0, t, std::sin(t) + 0.1 * t * t;
  }
  return x;
}

Eigen::VectorXd response(const Eigen::MatrixXd& x) {
  Eigen::VectorXd y(x.rows());
  for (Eigen::Index i = 0; i < x.rows(); ++i) y[i] = 2.0 - 0.5 * x(i, 1) + 3.0 * x(i, 2) + std::cos(1.7 * i);
  return y;
}

// The normal equations XᵀWX β = XᵀWy through a Cholesky factorisation:
// independent of the pivoted QR under test.
Eigen::VectorXd normal_equations(const Eigen::MatrixXd& x, const Eigen::VectorXd& y, const Eigen::VectorXd& w) {
  const Eigen::MatrixXd gram = x.transpose() * w.asDiagonal() * x;
  return gram.llt().solve(x.transpose() * w.asDiagonal() * y);
}

Eigen::VectorXd vec(std::vector<double> values) {
  return Eigen::Map<Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

TEST(WeightedLeastSquares, ErrorsInCheckOrderWithMessages) {
  const std::string weight_rule = " (weights must be finite and non-negative)";
  Eigen::MatrixXd zero_column = design(4);
  zero_column.col(1).setZero();
  Eigen::MatrixXd twin_columns = design(4);
  twin_columns.col(2) = twin_columns.col(1);
  Eigen::MatrixXd nan_design = design(4);
  nan_design(2, 1) = NaN;
  Eigen::MatrixXd inf_design = design(4);
  inf_design(0, 2) = INF;
  const struct {
    const char* name;
    Eigen::MatrixXd x;
    Eigen::VectorXd y;
    Eigen::VectorXd w;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"y is tested before w", Eigen::MatrixXd::Ones(5, 2), Eigen::VectorXd::Ones(4), Eigen::VectorXd::Ones(3),
       ErrorKind::DimensionMismatch, "dimension mismatch: expected length 5, got 4"},
      {"w length", Eigen::MatrixXd::Ones(5, 2), Eigen::VectorXd::Ones(5), Eigen::VectorXd::Ones(3),
       ErrorKind::DimensionMismatch, "dimension mismatch: expected length 5, got 3"},
      {"no columns", Eigen::MatrixXd(4, 0), Eigen::VectorXd::Ones(4), Eigen::VectorXd::Ones(4),
       ErrorKind::SingularMatrix, "design matrix is singular or rank-deficient"},
      {"no columns, no rows", Eigen::MatrixXd(0, 0), Eigen::VectorXd(0), Eigen::VectorXd(0),
       ErrorKind::SingularMatrix, "design matrix is singular or rank-deficient"},
      {"fewer rows than columns", Eigen::MatrixXd::Ones(2, 3), Eigen::VectorXd::Ones(2), Eigen::VectorXd::Ones(2),
       ErrorKind::InsufficientData, "insufficient data: needed 3, got 2"},
      {"first bad weight is NaN", Eigen::MatrixXd::Identity(3, 1), Eigen::VectorXd::Ones(3), vec({1.0, NaN, -1.0}),
       ErrorKind::InvalidWeight, "invalid weight: NaN" + weight_rule},
      {"first bad weight is -1", Eigen::MatrixXd::Identity(3, 1), Eigen::VectorXd::Ones(3), vec({1.0, -1.0, NaN}),
       ErrorKind::InvalidWeight, "invalid weight: -1" + weight_rule},
      {"infinite weight", Eigen::MatrixXd::Identity(3, 1), Eigen::VectorXd::Ones(3), vec({1.0, INF, 1.0}),
       ErrorKind::InvalidWeight, "invalid weight: inf" + weight_rule},
      {"weights before rank", zero_column, Eigen::VectorXd::Ones(4), vec({1.0, 1.0, -1.5, 1.0}),
       ErrorKind::InvalidWeight, "invalid weight: -1.5" + weight_rule},
      {"all weights zero", design(4), Eigen::VectorXd::Ones(4), Eigen::VectorXd::Zero(4), ErrorKind::SingularMatrix,
       "design matrix is singular or rank-deficient"},
      {"zero column", zero_column, Eigen::VectorXd::Ones(4), Eigen::VectorXd::Ones(4), ErrorKind::SingularMatrix,
       "design matrix is singular or rank-deficient"},
      {"identical columns", twin_columns, Eigen::VectorXd::Ones(4), Eigen::VectorXd::Ones(4),
       ErrorKind::SingularMatrix, "design matrix is singular or rank-deficient"},
      {"NaN in the design", nan_design, Eigen::VectorXd::Ones(4), Eigen::VectorXd::Ones(4),
       ErrorKind::SingularMatrix, "design matrix is singular or rank-deficient"},
      {"infinity in the design", inf_design, Eigen::VectorXd::Ones(4), Eigen::VectorXd::Ones(4),
       ErrorKind::SingularMatrix, "design matrix is singular or rank-deficient"},
      {"zero-weight row still counts as a row", design(3), Eigen::VectorXd::Ones(3), vec({1.0, 0.0, 1.0}),
       ErrorKind::SingularMatrix, "design matrix is singular or rank-deficient"},
  };
  for (const auto& c : cases) {
    const auto beta = weighted_least_squares(c.x, c.y, c.w);
    ASSERT_FALSE(beta) << c.name;
    EXPECT_EQ(beta.error().kind(), c.kind) << c.name;
    EXPECT_EQ(beta.error().message(), c.message) << c.name;
  }
}

TEST(WeightedLeastSquares, MatchesNormalEquations) {
  const Eigen::MatrixXd x = design(12);
  const Eigen::VectorXd y = response(x);
  Eigen::VectorXd varied(12);
  for (Eigen::Index i = 0; i < 12; ++i) varied[i] = 0.25 + 0.5 * static_cast<double>(i % 4);
  Eigen::VectorXd with_zeros = Eigen::VectorXd::Ones(12);
  with_zeros[3] = 0.0;
  with_zeros[7] = -0.0;
  for (const Eigen::VectorXd& w : {Eigen::VectorXd(Eigen::VectorXd::Ones(12)), varied, with_zeros}) {
    const auto beta = weighted_least_squares(x, y, w);
    ASSERT_TRUE(beta);
    EXPECT_TRUE(beta->isApprox(normal_equations(x, y, w), 1e-10)) << beta->transpose();
  }
}

TEST(WeightedLeastSquares, StraightLineClosedForm) {
  // Slope Sxy/Sxx and intercept ȳ − slope·x̄ of the ordinary line fit.
  const Eigen::VectorXd t = vec({1.0, 2.0, 4.0, 7.0, 11.0});
  const Eigen::VectorXd y = vec({3.1, 4.9, 9.2, 14.8, 23.5});
  Eigen::MatrixXd x(5, 2);
  x << Eigen::VectorXd::Ones(5), t;
  const double t_mean = t.mean();
  const double y_mean = y.mean();
  const double slope = ((t.array() - t_mean) * (y.array() - y_mean)).sum() / (t.array() - t_mean).square().sum();
  const auto beta = weighted_least_squares(x, y, Eigen::VectorXd::Ones(5));
  ASSERT_TRUE(beta);
  EXPECT_NEAR((*beta)[0], y_mean - slope * t_mean, 1e-12);
  EXPECT_NEAR((*beta)[1], slope, 1e-13);
}

TEST(WeightedLeastSquares, SquareDesignIsSolvedExactly) {
  Eigen::MatrixXd x(3, 3);
  x << 2.0, -1.0, 0.5, 1.0, 3.0, -2.0, 0.0, 1.0, 4.0;
  const Eigen::VectorXd y = vec({1.0, -2.0, 5.0});
  for (const Eigen::VectorXd& w : {vec({1.0, 1.0, 1.0}), vec({1e-6, 3.0, 250.0})}) {
    const auto beta = weighted_least_squares(x, y, w);
    ASSERT_TRUE(beta);
    EXPECT_LT((x * *beta - y).cwiseAbs().maxCoeff(), 1e-10) << w.transpose();
  }
}

TEST(WeightedLeastSquares, CommonWeightFactorDoesNotMatter) {
  const Eigen::MatrixXd x = design(9);
  const Eigen::VectorXd y = response(x);
  Eigen::VectorXd w(9);
  for (Eigen::Index i = 0; i < 9; ++i) w[i] = 1.0 + static_cast<double>(i % 3);
  const auto reference = weighted_least_squares(x, y, w);
  ASSERT_TRUE(reference);
  for (const double factor : {1e-8, 0.37, 7.0, 1e9}) {
    const auto beta = weighted_least_squares(x, y, (factor * w).eval());
    ASSERT_TRUE(beta);
    EXPECT_TRUE(beta->isApprox(*reference, 1e-12)) << factor;
  }
}

TEST(WeightedLeastSquares, NegativeZeroWeightDropsTheRow) {
  const Eigen::MatrixXd x = design(6);
  Eigen::VectorXd y = response(x);
  y[2] = 1e6;  // an outlier that only a zero weight can silence
  const auto with_negative_zero = weighted_least_squares(x, y, vec({1.0, 1.0, -0.0, 1.0, 1.0, 1.0}));
  Eigen::MatrixXd kept_x(5, 3);
  kept_x << x.topRows(2), x.bottomRows(3);
  Eigen::VectorXd kept_y(5);
  kept_y << y.head(2), y.tail(3);
  const auto without_row = weighted_least_squares(kept_x, kept_y, Eigen::VectorXd::Ones(5));
  ASSERT_TRUE(with_negative_zero);
  ASSERT_TRUE(without_row);
  EXPECT_TRUE(with_negative_zero->isApprox(*without_row, 1e-12));
}

TEST(WeightedLeastSquares, RankThresholdCountsZeroWeightRows) {
  // Two nearly parallel columns: the second pivot of R is about 2⁻⁴⁵/√2,
  // roughly 90·2⁻⁵². With the two live rows alone the threshold is 2·√2·2⁻⁵²
  // and the design passes; padded with 98 zero-weight rows it is 100·√2·2⁻⁵²,
  // which the pivot no longer exceeds.
  const double delta = std::ldexp(1.0, -45);
  Eigen::MatrixXd x = Eigen::MatrixXd::Zero(100, 2);
  x.topRows(2) << 1.0, 1.0, 1.0, 1.0 + delta;
  Eigen::VectorXd w = Eigen::VectorXd::Zero(100);
  w.head(2).setOnes();
  const Eigen::VectorXd y = Eigen::VectorXd::LinSpaced(100, 1.0, 2.0);
  EXPECT_TRUE(weighted_least_squares(x.topRows(2), y.head(2), w.head(2)));
  const auto padded = weighted_least_squares(x, y, w);
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().kind(), ErrorKind::SingularMatrix);
}

TEST(WeightedLeastSquares, NonFiniteResponseFlowsThrough) {
  const Eigen::MatrixXd x = design(5);
  Eigen::VectorXd y = response(x);
  y[1] = NaN;
  const auto beta = weighted_least_squares(x, y, Eigen::VectorXd::Ones(5));
  ASSERT_TRUE(beta);
  EXPECT_TRUE(beta->array().isNaN().any());
}

TEST(WeightedLeastSquares, AcceptsViewsAndOtherStorageOrders) {
  const Eigen::MatrixXd x = design(8);
  const Eigen::VectorXd y = response(x);
  const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(8, 0.5, 2.0);
  const auto reference = weighted_least_squares(x, y, w);
  ASSERT_TRUE(reference);

  Eigen::MatrixXd wider(10, 5);
  wider.setRandom();
  wider.block(1, 2, 8, 3) = x;
  const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> row_major = x;
  const auto from_block = weighted_least_squares(wider.block(1, 2, 8, 3), y, w);
  const auto from_row_major = weighted_least_squares(row_major, y, w);
  ASSERT_TRUE(from_block);
  ASSERT_TRUE(from_row_major);
  EXPECT_EQ(*from_block, *reference);
  EXPECT_EQ(*from_row_major, *reference);
}

TEST(WeightedLeastSquares, WorkspaceReuseAcrossShapes) {
  // One workspace through changing shapes, failures in between, must give
  // exactly what a fresh solve gives.
  Workspace workspace;
  const Eigen::MatrixXd big = design(10);
  const Eigen::VectorXd y = response(big);
  const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(10, 1.0, 3.0);
  const Eigen::Index rows[] = {10, 3, 3, 7, 10, 2, 3};
  for (const Eigen::Index n : rows) {
    const auto fresh = weighted_least_squares(big.topRows(n), y.head(n), w.head(n));
    const auto reused = weighted_least_squares(big.topRows(n), y.head(n), w.head(n), workspace);
    ASSERT_EQ(fresh.has_value(), reused.has_value()) << n;
    if (fresh) {
      EXPECT_EQ(*fresh, *reused) << n;
    } else {
      EXPECT_EQ(fresh.error().message(), reused.error().message()) << n;
    }
  }
}

}  // namespace
