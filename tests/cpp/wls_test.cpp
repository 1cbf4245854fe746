#include "morlith/wls.hpp"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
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

// A row of weight zero carries nothing, so ±∞ or NaN in it must give, bit for
// bit, what a finite value of the same sign gives (0·value is then the same
// signed zero), in x and in y alike. 40 rows, so that the four-wide kernels
// and their tails both see the cleared entries; the rows with other values
// keep their weights.
TEST(WeightedLeastSquares, ZeroWeightRowsIgnoreNonFiniteValues) {
  const Eigen::MatrixXd x = design(40);
  const Eigen::VectorXd y = response(x);
  Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(40, 0.5, 2.0);
  w[3] = 0.0;
  w[21] = -0.0;
  w[38] = 0.0;
  const struct {
    const char* label;
    double value;
    double finite;  // a finite stand-in of the same sign
  } cases[] = {{"+inf", INF, 7.0}, {"-inf", -INF, -7.0}, {"NaN", NaN, 7.0}, {"-NaN", -NaN, -7.0}};
  for (const auto& c : cases) {
    for (const Eigen::Index row : {3, 21, 38}) {
      Eigen::MatrixXd bad_x = x;
      Eigen::VectorXd bad_y = y;
      Eigen::MatrixXd stand_in_x = x;
      Eigen::VectorXd stand_in_y = y;
      bad_x(row, 1) = c.value;
      bad_y[row] = c.value;
      stand_in_x(row, 1) = c.finite;
      stand_in_y[row] = c.finite;
      const auto expected = weighted_least_squares(stand_in_x, stand_in_y, w);
      ASSERT_TRUE(expected) << c.label << " row " << row;
      for (const bool in_x : {false, true}) {
        const auto got = weighted_least_squares(in_x ? bad_x : stand_in_x, bad_y, w);
        ASSERT_TRUE(got) << c.label << " row " << row << (in_x ? " in x and y" : " in y");
        EXPECT_EQ(std::memcmp(got->data(), expected->data(), sizeof(double) * 3), 0)
            << c.label << " row " << row << (in_x ? " in x and y" : " in y") << ": " << got->transpose();
      }
    }
  }
  // A weighted row is not cleared: its NaN still reaches the rank test.
  Eigen::MatrixXd weighted_nan = x;
  weighted_nan(4, 1) = NaN;
  const auto singular = weighted_least_squares(weighted_nan, y, w);
  ASSERT_FALSE(singular);
  EXPECT_EQ(singular.error().kind(), ErrorKind::SingularMatrix);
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

// ---- Agreement with Eigen's ColPivHouseholderQR ------------------------------
//
// The factorisation is our own, so it is held against Eigen's pivoted QR on
// awkward designs: the same pivot order, the same diagonal of R (to rounding),
// the same rank decision when the rank rule is applied to Eigen's diagonal,
// and the same coefficients from Eigen's Q and R. Eigen's own plain sums of
// squares break down for columns near 2^±511 and beyond, so a design given a
// common `scale` is compared with Eigen on the unscaled design: pivots equal,
// diagonal times scale, coefficients divided by it.

struct EigenReference {
  Eigen::VectorXi pivots;
  Eigen::VectorXd diagonal;
  bool full_rank;
  Eigen::VectorXd coefficients;  // from the full triangle, as if full rank
};

EigenReference eigen_reference(const Eigen::MatrixXd& x, const Eigen::VectorXd& y, const Eigen::VectorXd& w) {
  const Eigen::VectorXd root = w.cwiseSqrt();
  const Eigen::MatrixXd xw = root.asDiagonal() * x;
  const Eigen::VectorXd yw = root.cwiseProduct(y);
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(xw);
  const Eigen::Index p = x.cols();
  EigenReference reference{qr.colsPermutation().indices(), qr.matrixQR().diagonal(), true, Eigen::VectorXd(p)};
  double largest = 0.0;
  for (const double d : reference.diagonal) largest = std::abs(d) > largest ? std::abs(d) : largest;
  const double tau = (static_cast<double>(x.rows()) * largest) * 2.220446049250313e-16;
  for (const double d : reference.diagonal) reference.full_rank = reference.full_rank && std::abs(d) > tau;
  const Eigen::VectorXd qty = qr.householderQ().transpose() * yw;
  const Eigen::VectorXd solved =
      qr.matrixQR().topLeftCorner(p, p).triangularView<Eigen::Upper>().solve(qty.head(p));
  for (Eigen::Index i = 0; i < p; ++i) reference.coefficients[reference.pivots[i]] = solved[i];
  return reference;
}

bool same_or_both_nan(double a, double b, double relative) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::abs(a - b) <= relative * std::max(std::abs(a), std::abs(b));
}

// Columns of different sizes in mixed directions, n × p.
Eigen::MatrixXd mixed_design(Eigen::Index n, Eigen::Index p) {
  Eigen::MatrixXd x(n, p);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < p; ++j) {
      const double t = static_cast<double>(i + 1);
      x(i, j) = std::pow(10.0, static_cast<double>(j % 3) - 1.0) * std::sin(1.3 * t * static_cast<double>(j + 1) + 0.4);
    }
  }
  return x;
}

struct AwkwardCase {
  std::string name;
  Eigen::MatrixXd x;
  Eigen::VectorXd y;
  Eigen::VectorXd w;
  double scale = 1.0;  // the solver sees scale · x, Eigen sees x
};

std::vector<AwkwardCase> awkward_cases() {
  std::vector<AwkwardCase> cases;
  const auto ones = [](Eigen::Index n) { return Eigen::VectorXd(Eigen::VectorXd::Ones(n)); };
  const auto add = [&](std::string name, Eigen::MatrixXd x, std::optional<Eigen::VectorXd> w = std::nullopt,
                       double scale = 1.0) {
    Eigen::VectorXd y(x.rows());
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      const double t = static_cast<double>(i);
      y[i] = std::cos(0.7 * t) + 0.1 * t;
    }
    const Eigen::Index n = x.rows();
    cases.push_back({std::move(name), std::move(x), y, w ? *w : ones(n), scale});
  };

  add("tall mixed design (odd row count for the vector kernels)", mixed_design(203, 6));
  add("p = 1", mixed_design(37, 1));
  add("n = p", mixed_design(4, 4));
  {
    Eigen::MatrixXd x = mixed_design(9, 4);
    x.col(1).setZero();
    add("zero column in the middle", x);
  }
  {
    // The sum column has the largest norm and is eliminated first; the
    // dependence shows only at the last pivot.
    Eigen::MatrixXd x = mixed_design(11, 3);
    x.col(2) = 3.0 * x.col(0) + 5.0 * x.col(1);
    add("column dependent only after pivoting", x);
  }
  {
    // Nearly parallel to the first pivot: its downdated norm loses all
    // accuracy and must be recomputed from the trailing rows.
    Eigen::MatrixXd x = mixed_design(30, 3);
    x.col(1) = x.col(0) + 1e-7 * x.col(2);
    add("norm recomputed after the downdate", x);
  }
  {
    Eigen::MatrixXd x(4, 3);
    x << 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0;  // three columns of equal norm √2
    add("exact ties take the lowest position", x);
  }
  {
    Eigen::VectorXd w = ones(40);
    for (Eigen::Index i = 0; i < 40; i += 3) w[i] = 0.0;
    w[5] = -0.0;
    w[7] = 1e-9;
    w[8] = 1e6;
    add("zero and extreme weights", mixed_design(40, 5), w);
  }
  {
    Eigen::MatrixXd x = mixed_design(12, 3);
    x(5, 1) = NaN;
    add("NaN in the design", x);
  }
  {
    Eigen::MatrixXd x = mixed_design(12, 3);
    x(0, 2) = -INF;
    add("infinity in the design", x);
  }
  {
    // A NaN in the first row of a column whose pivot reflects nothing stays
    // above the diagonal of R: full rank, NaN coefficients.
    Eigen::MatrixXd x(3, 3);
    x << 1, 0, NaN, 0, 1, 1, 0, 0, 1;
    add("NaN above R's diagonal", x);
  }
  for (const double scale : {1e-160, 0x1p-1000, 1e-300, 1e160, 1e300}) {
    add("common column scale " + std::to_string(std::ilogb(scale)), mixed_design(25, 4), std::nullopt, scale);
  }
  add("tiny scale, n = p", mixed_design(3, 3), std::nullopt, 1e-200);
  add("tiny scale, p = 1", mixed_design(6, 1), std::nullopt, 1e-250);
  return cases;
}

TEST(WeightedLeastSquares, AgreesWithEigenPivotedQrOnAwkwardDesigns) {
  for (const AwkwardCase& c : awkward_cases()) {
    SCOPED_TRACE(c.name);
    const EigenReference reference = eigen_reference(c.x, c.y, c.w);
    Workspace workspace;
    const auto beta = weighted_least_squares((c.scale * c.x).eval(), c.y, c.w, workspace);
    EXPECT_EQ(workspace.pivots(), reference.pivots);
    const Eigen::VectorXd diagonal = workspace.r_diagonal();
    for (Eigen::Index i = 0; i < diagonal.size(); ++i) {
      const double expected = reference.diagonal[i] * c.scale;
      // A diagonal entry that is rounding noise (a dependent column) only has
      // to stay below the rank threshold, which the decision checks.
      if (reference.full_rank || std::abs(reference.diagonal[i]) > 1e-8 * reference.diagonal.cwiseAbs().maxCoeff()) {
        EXPECT_TRUE(same_or_both_nan(diagonal[i], expected, 1e-12)) << i << ": " << diagonal[i] << " vs " << expected;
      }
    }
    ASSERT_EQ(beta.has_value(), reference.full_rank);
    if (!beta) {
      EXPECT_EQ(beta.error().kind(), ErrorKind::SingularMatrix);
      continue;
    }
    const Eigen::VectorXd expected = reference.coefficients / c.scale;
    for (Eigen::Index j = 0; j < expected.size(); ++j) {
      EXPECT_TRUE(same_or_both_nan((*beta)[j], expected[j], 1e-12)) << j << ": " << (*beta)[j] << " vs " << expected[j];
    }
  }
}

TEST(WeightedLeastSquares, ExpectedOutcomesOfTheAwkwardDesigns) {
  // The comparison above could pass with both factorisations wrong; these are
  // the outcomes the rank rule dictates.
  const struct {
    const char* name;
    bool solves;
    bool nan_coefficients;
  } expected[] = {
      {"zero column in the middle", false, false},
      {"column dependent only after pivoting", false, false},
      {"NaN in the design", false, false},
      {"infinity in the design", false, false},
      {"NaN above R's diagonal", true, true},
      {"common column scale -532", true, false},
      {"common column scale 996", true, false},
      {"tiny scale, p = 1", true, false},
  };
  const std::vector<AwkwardCase> cases = awkward_cases();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const AwkwardCase& a) { return a.name == e.name; });
    ASSERT_NE(c, cases.end());
    const auto beta = weighted_least_squares((c->scale * c->x).eval(), c->y, c->w);
    ASSERT_EQ(beta.has_value(), e.solves);
    if (beta) {
      EXPECT_EQ(beta->array().isNaN().any(), e.nan_coefficients);
    }
  }
}

TEST(WeightedLeastSquares, ExtremeScalesSolveTheScaledProblem) {
  // β(s·X) = β(X)/s exactly in real arithmetic; plain sums of squares lose the
  // tail of a reflector (wrong coefficients) or overflow (a false
  // SingularMatrix) once the entries pass 2^±511. A power of two keeps the
  // scaled design exact.
  const Eigen::MatrixXd x = mixed_design(17, 3);
  Eigen::VectorXd y(17);
  for (Eigen::Index i = 0; i < 17; ++i) y[i] = 1.0 + 0.25 * static_cast<double>(i % 5);
  const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(17, 0.5, 4.0);
  const auto reference = weighted_least_squares(x, y, w);
  ASSERT_TRUE(reference);
  for (const int exponent : {-1000, -900, -600, -520, 520, 600, 900, 1000}) {
    const double scale = std::ldexp(1.0, exponent);
    const auto beta = weighted_least_squares((scale * x).eval(), y, w);
    ASSERT_TRUE(beta) << exponent;
    EXPECT_TRUE((*beta * scale).isApprox(*reference, 1e-13)) << exponent << ": " << beta->transpose();
  }
}

}  // namespace
