// Hard reweighting and the χ² consistency factor.
//
// The factor for p = 2 has the closed form r / (1 − (1 − r)(1 − ln(1 − r)));
// for other p the references are r / chi2.cdf(chi2.ppf(r, p), p + 2) from
// SciPy 1.17.1. The reweighted estimates are checked against means and
// covariances worked out by hand for small fixtures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <Eigen/Core>

#include "morlith/multivariate/chi2.hpp"
#include "morlith/multivariate/correction.hpp"
#include "morlith_core/error.hpp"

namespace {

namespace correction = morlith::multivariate::correction;
using morlith::multivariate::ScatterFit;
using morlith::multivariate::chi2::chi2_quantile;
using morlith_core::ErrorKind;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double factor_p2(double r) { return r / (1.0 - (1.0 - r) * (1.0 - std::log(1.0 - r))); }

// Row i at √v_i in the direction of angle i (radians): under location 0 and
// the identity its squared distance is v_i to rounding, and the rows are not
// collinear.
Eigen::MatrixXd rows_at_squared_distances(std::initializer_list<double> squares) {
  Eigen::MatrixXd x(static_cast<Eigen::Index>(squares.size()), 2);
  Eigen::Index i = 0;
  for (const double v : squares) {
    const double angle = static_cast<double>(i);
    x.row(i++) << std::sqrt(v) * std::cos(angle), std::sqrt(v) * std::sin(angle);
  }
  return x;
}

ScatterFit fit_of(const morlith_core::Result<std::optional<ScatterFit>>& result) {
  if (!result) ADD_FAILURE() << result.error().message();
  if (result && !*result) ADD_FAILURE() << "no fit";
  return result && *result ? **result : ScatterFit{};
}

TEST(Chi2ConsistencyFactor, ClosedFormAndScipy) {
  const struct {
    std::uint64_t k, n, p;
    double expected;
  } cases[] = {
      {1, 2, 2, factor_p2(0.5)},  // 3.2588913532709305
      {3, 4, 2, factor_p2(0.75)}, // 1.8590751173689652
      {9, 10, 2, factor_p2(0.9)}, // 1.3438020676582818
      {3, 4, 1, 2.713527101775519},
      {3, 4, 5, 1.41207106018905},
      {30, 47, 10, 1.3682992011899222},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(correction::chi2_consistency_factor(c.k, c.n, c.p), c.expected, 1e-11 * c.expected)
        << c.k << "/" << c.n << ", p = " << c.p;
  }
  EXPECT_NEAR(factor_p2(0.5), 3.2588913532709305, 1e-15);
  // Nothing trimmed (or more kept than there are rows): no correction.
  EXPECT_EQ(correction::chi2_consistency_factor(10, 10, 3), 1.0);
  EXPECT_EQ(correction::chi2_consistency_factor(11, 10, 3), 1.0);
}

TEST(HardReweight, RowOnTheCutoffIsRetained) {
  // The rule compares d² with the squared cut-off c2 itself. A row (d, 0)
  // has distance exactly d (√(d²) = d in IEEE arithmetic), so a d with
  // d·d == c2 puts a row exactly on the cut-off. Such a d need not exist for
  // every quantile; take the first of a few that has one.
  double quantile = 0.0;
  double on = 0.0;
  for (const double q : {0.975, 0.95, 0.9, 0.99, 0.8, 0.75, 0.7, 0.6, 0.85, 0.995}) {
    const double c2 = chi2_quantile(q, 2.0);
    for (double d = std::nextafter(std::sqrt(c2), 0.0); d <= std::sqrt(c2) * (1.0 + 1e-15) && on == 0.0;
         d = std::nextafter(d, 10.0)) {
      if (d * d == c2) on = d;
    }
    if (on != 0.0) {
      quantile = q;
      break;
    }
  }
  ASSERT_NE(on, 0.0);
  double above = std::nextafter(on, 10.0);
  while (!(above * above > on * on)) above = std::nextafter(above, 10.0);

  Eigen::MatrixXd x(5, 2);
  x << on, 0.0, above, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0, 0.0;
  const ScatterFit fit = fit_of(
      correction::hard_reweight(x, Eigen::Vector2d::Zero(), Eigen::Matrix2d::Identity(), false, quantile));
  EXPECT_EQ(fit.weights(0), 1.0);
  EXPECT_EQ(fit.weights(1), 0.0);
  EXPECT_FALSE(std::signbit(fit.weights(1)));
  EXPECT_EQ(fit.weights.tail(3), Eigen::Vector3d::Ones());
  EXPECT_TRUE(fit.location.isApprox(Eigen::Vector2d((on - 1.0) / 4.0, 0.25), 1e-15));
}

TEST(HardReweight, AllRowsRetainedGivesTheSampleCovariance) {
  // The corners of a square: mean 0, covariance (4/3)·I with divisor n − 1.
  Eigen::MatrixXd x(4, 2);
  x << 1.0, 1.0, 1.0, -1.0, -1.0, 1.0, -1.0, -1.0;
  const ScatterFit fit = fit_of(
      correction::hard_reweight(x, Eigen::Vector2d(0.1, 0.0), Eigen::Matrix2d::Identity(), false, 0.975));
  EXPECT_EQ(fit.location, Eigen::Vector2d::Zero());
  EXPECT_TRUE(fit.scatter.isApprox(Eigen::Matrix2d::Identity() * (4.0 / 3.0), 1e-15));
  EXPECT_EQ(fit.weights, Eigen::Vector4d::Ones());
  for (Eigen::Index i = 0; i < 4; ++i) EXPECT_NEAR(fit.distances(i), std::sqrt(1.5), 1e-15);
}

TEST(HardReweight, TooFewRetainedRowsIsNoFitNotAnError) {
  // c2 = χ²₂(0.975) ≈ 7.38: the rows at 0 and 1 are kept, the one at 100 not.
  const Eigen::MatrixXd two_kept = rows_at_squared_distances({0.0, 1.0, 100.0, 100.0});
  const auto none =
      correction::hard_reweight(two_kept, Eigen::Vector2d::Zero(), Eigen::Matrix2d::Identity(), false, 0.975);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // p + 1 = 3 rows kept: (0, 0), (1, 0), (0, 1); mean (1/3, 1/3) and
  // covariance [[1/3, −1/6], [−1/6, 1/3]], times the factor for 3 of 5 rows.
  Eigen::MatrixXd x(5, 2);
  x << 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 10.0, 0.0, 0.0, -10.0;
  const ScatterFit fit =
      fit_of(correction::hard_reweight(x, Eigen::Vector2d::Zero(), Eigen::Matrix2d::Identity(), false, 0.975));
  EXPECT_EQ(fit.weights, (Eigen::VectorXd(5) << 1.0, 1.0, 1.0, 0.0, 0.0).finished());
  EXPECT_TRUE(fit.location.isApprox(Eigen::Vector2d(1.0 / 3.0, 1.0 / 3.0), 1e-15));
  Eigen::Matrix2d expected;
  expected << 1.0 / 3.0, -1.0 / 6.0, -1.0 / 6.0, 1.0 / 3.0;
  expected *= factor_p2(0.6);
  EXPECT_TRUE(fit.scatter.isApprox(expected, 1e-11));
  EXPECT_EQ(fit.distances.size(), 5);  // rejected rows get distances too
  EXPECT_GT(fit.distances(3), fit.distances(1));
}

TEST(HardReweight, MedianRescaledCutoffFollowsTheData) {
  // For p = 2, χ²(0.75)/χ²(0.5) = ln 0.25 / ln 0.5 = 2: with rescaling the
  // squared cut-off is twice the median squared distance (4), so 7.9 stays
  // and 8.1 goes; without it the cut-off is χ²(0.75) ≈ 2.77.
  const Eigen::MatrixXd x = rows_at_squared_distances({0.5, 1.0, 2.0, 4.0, 4.0, 7.9, 8.1, 100.0, 200.0});
  const Eigen::VectorXd mu = Eigen::Vector2d::Zero();
  const Eigen::MatrixXd identity = Eigen::Matrix2d::Identity();
  const Eigen::VectorXd rescaled_weights =
      (Eigen::VectorXd(9) << 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0).finished();
  for (const double scale : {1.0, 4.0, 0.01}) {
    const ScatterFit fit = fit_of(correction::hard_reweight(x, mu, identity * scale, true, 0.75));
    EXPECT_EQ(fit.weights, rescaled_weights) << scale;
  }
  const ScatterFit plain = fit_of(correction::hard_reweight(x, mu, identity, false, 0.75));
  EXPECT_EQ(plain.weights, (Eigen::VectorXd(9) << 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0).finished());
  // Without rescaling, shrinking the scatter rejects more rows: here too many.
  const auto shrunk = correction::hard_reweight(x, mu, identity * 0.5, false, 0.75);
  ASSERT_TRUE(shrunk);
  EXPECT_FALSE(shrunk->has_value());
}

TEST(HardReweight, NaNRowIsRejectedButKeepsADistance) {
  Eigen::MatrixXd x(5, 2);
  x << 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, kNaN, 0.0, -1.0, -1.0;
  const ScatterFit fit =
      fit_of(correction::hard_reweight(x, Eigen::Vector2d::Zero(), Eigen::Matrix2d::Identity(), false, 0.975));
  EXPECT_EQ(fit.weights, (Eigen::VectorXd(5) << 1.0, 1.0, 1.0, 0.0, 1.0).finished());
  EXPECT_EQ(fit.location, Eigen::Vector2d(0.0, 0.0));
  EXPECT_TRUE(std::isnan(fit.distances(3)));
  EXPECT_FALSE(std::isnan(fit.distances(4)));
}

TEST(HardReweight, SingularScatterBeforeOrAfter) {
  Eigen::MatrixXd collinear(5, 2);
  collinear << 0.0, 0.0, 0.5, 0.5, 1.0, 1.0, -1.0, -1.0, 10.0, 0.0;
  const Eigen::Matrix2d identity = Eigen::Matrix2d::Identity();
  const auto after = correction::hard_reweight(collinear, Eigen::Vector2d::Zero(), identity, false, 0.975);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), ErrorKind::SingularMatrix);
  for (const bool rescale : {false, true}) {
    const auto before =
        correction::hard_reweight(collinear, Eigen::Vector2d::Zero(), Eigen::Matrix2d::Ones(), rescale, 0.975);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind(), ErrorKind::SingularMatrix);
  }
}

}  // namespace
