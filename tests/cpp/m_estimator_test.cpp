/*
 * Runs MEstimator fits on the stackloss fixture with MAD scale and Huber, least-squares or Tukey
 * biweight losses, and checks them against fixed reference constants. The scale always matches the
 * MAD of the least-squares residuals, so each fit takes its scale from that start and keeps it
 * while it reweights. Other tests check that the returned residuals, weights and score equations
 * agree with the coefficients, and that the fit moves with affine changes of the response. Failure
 * kinds and messages are checked in the order the checks fire, and one const estimator is reused
 * across inputs of different sizes.
 */
#include "morlith/regression/m_estimator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "morlith_core/rho/huber.hpp"
#include "morlith_core/rho/least_squares.hpp"
#include "morlith_core/rho/tukey.hpp"
#include "morlith_core/scale/mad.hpp"
#include "stackloss_fixture.hpp"

namespace {

using morlith::regression::MEstimator;
using morlith_core::ErrorKind;
using morlith_core::rho::Huber;
using morlith_core::rho::LeastSquares;
using morlith_core::rho::TukeyBiweight;
using morlith_core::scale::MAD_CONSISTENCY;
using morlith_core::scale::Mad;

using Data = test_fixture::Regression;

// Ordinary least squares by numpy.linalg.lstsq (NumPy 2.4).
const Eigen::Vector4d OLS(-39.919674420124025, 0.7156402004852839, 1.295286124388572, -0.15212251914865257);
// MAD (median-centred, times 1.482602218505602) of those OLS residuals.
constexpr double OLS_RESIDUAL_MAD = 2.7683745076969055;
// statsmodels 0.15.0: sm.RLM(y, X, M=sm.robust.norms.HuberT(1.345)).fit(
//     scale_est=<the MAD above>, update_scale=False, conv="coefs", tol=1e-15,
//     maxiter=100000): the same fixed-scale Huber equations, solved by IRLS.
const Eigen::Vector4d RLM_HUBER(-41.11694331836652, 0.8193799735686264, 0.9717141931130794, -0.13068276989036495);

using HuberFit = MEstimator<Huber, Mad>;

TEST(MEstimator, HuberOnStackLossMatchesStatsmodels) {
  const Data data = test_fixture::stackloss_regression();
  // Arguments are, in order: scale estimator, loss, convergence tolerance and iteration cap, as
  // the failure table below shows through its messages.
  const HuberFit estimator{Mad(MAD_CONSISTENCY), Huber(1.345), 1e-12, 1000};
  const auto fit = estimator.fit(data.x, data.y);
  ASSERT_TRUE(fit) << fit.error().message();

  EXPECT_NEAR(fit->scale, OLS_RESIDUAL_MAD, 1e-12);
  EXPECT_EQ(fit->breakdown_point, 0.0);
  // The tolerance grows with the size of each coefficient: for the intercept, about −41.1, it is
  // 1e-8·42.1, roughly 4.2e-7.
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(fit->coefficients[j], RLM_HUBER[j], 1e-8 * (1.0 + std::abs(RLM_HUBER[j])));

  // The returned residuals and weights belong to the returned coefficients.
  const Eigen::VectorXd residuals = data.y - data.x * fit->coefficients;
  EXPECT_LT((fit->residuals - residuals).cwiseAbs().maxCoeff(), 1e-12);
  // Exact equality holds because the weights come from the same residual-over-scale quotient that
  // the check recomputes.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(fit->weights[i], Huber(1.345).weight(fit->residuals[i] / fit->scale)) << i;

  // The estimating equations Σ ψ(rᵢ/s)·xᵢ = 0 hold at the fixed point.
  Eigen::Vector4d score = Eigen::Vector4d::Zero();
  // The sum runs over all 21 rows, using the loss object that the fit returns.
  for (int i = 0; i < 21; ++i) score += fit->loss.psi(fit->residuals[i] / fit->scale) * data.x.row(i).transpose();
  EXPECT_LT(score.cwiseAbs().maxCoeff(), 1e-8) << score.transpose();
  EXPECT_EQ(fit->loss.tuning(), 1.345);
}

TEST(MEstimator, LeastSquaresLossConvergesToOlsInOneStep) {
  const Data data = test_fixture::stackloss_regression();
  // A cap of one iteration is enough: every least-squares weight is 1, so the reweighted solve
  // gives back the starting coefficients.
  const MEstimator<LeastSquares, Mad> estimator{Mad(MAD_CONSISTENCY), LeastSquares{}, 1e-10, 1};
  const auto fit = estimator.fit(data.x, data.y);
  ASSERT_TRUE(fit) << fit.error().message();
  EXPECT_TRUE(fit->coefficients.isApprox(OLS, 1e-10)) << fit->coefficients.transpose();
  // The textbook values, to their four published decimals.
  const Eigen::Vector4d published(-39.9197, 0.7156, 1.2953, -0.1521);
  // 5e-5 is half a unit in the fourth decimal, the rounding bound of four-decimal values.
  EXPECT_LT((fit->coefficients - published).cwiseAbs().maxCoeff(), 5e-5);
  EXPECT_NEAR(fit->scale, OLS_RESIDUAL_MAD, 1e-12);
  EXPECT_EQ(fit->weights, Eigen::VectorXd::Ones(21));
}

TEST(MEstimator, ConvergenceTestIsNotStrict) {
  // With the least-squares loss the first reweighted solve repeats the start
  // bit for bit, so its step is exactly 0, and tol = 0 is met: 0 >= 0.
  const Data data = test_fixture::stackloss_regression();
  // Tolerance 0 still converges, so the stop test compares the step with tol using a non-strict
  // comparison.
  const MEstimator<LeastSquares, Mad> estimator{Mad(MAD_CONSISTENCY), LeastSquares{}, 0.0, 1};
  const auto fit = estimator.fit(data.x, data.y);
  ASSERT_TRUE(fit) << fit.error().message();
  EXPECT_TRUE(fit->coefficients.isApprox(OLS, 1e-10));
}

TEST(MEstimator, FitIsEquivariantInTheResponse) {
  // y → a·y + Xb must give β → a·β + b with the scale times |a|.
  const Data data = test_fixture::stackloss_regression();
  const HuberFit estimator{Mad(MAD_CONSISTENCY), Huber(1.345), 1e-13, 1000};
  const Eigen::Vector4d shift(5.0, -0.25, 0.5, 0.1);
  // Here a = −3, so the scale must triple (|a| = 3), and the coefficients change sign and scale
  // before the shift is added.
  const Eigen::VectorXd moved = -3.0 * data.y + data.x * shift;
  const auto fit = estimator.fit(data.x, data.y);
  const auto moved_fit = estimator.fit(data.x, moved);
  ASSERT_TRUE(fit);
  ASSERT_TRUE(moved_fit);
  EXPECT_TRUE(moved_fit->coefficients.isApprox(-3.0 * fit->coefficients + shift, 1e-9));
  EXPECT_NEAR(moved_fit->scale, 3.0 * fit->scale, 1e-11);
}

TEST(MEstimator, FailuresInTheirOrder) {
  const Data data = test_fixture::stackloss_regression();
  Eigen::MatrixXd singular = data.x;
  // Column 3 becomes twice column 1, so the design loses rank.
  singular.col(3) = 2.0 * singular.col(1);
  // One row and one column pass the row-count check (1 ≥ 1), but the fit is exact, its single
  // residual is 0, and the MAD is 0.
  const Eigen::MatrixXd one_row = Eigen::MatrixXd::Constant(1, 1, 2.0);
  const Eigen::VectorXd one_value = Eigen::VectorXd::Constant(1, 3.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Mad mad(MAD_CONSISTENCY);
  const struct {
    const char* name;
    HuberFit estimator;
    Eigen::MatrixXd x;
    Eigen::VectorXd y;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"response length", {mad, Huber(1.345), 1e-8, 0}, data.x, data.y.head(20), ErrorKind::DimensionMismatch,
       "dimension mismatch: expected length 21, got 20"},
      {"singular start before max_iter 0", {mad, Huber(1.345), 1e-8, 0}, singular, data.y, ErrorKind::SingularMatrix,
       "design matrix is singular or rank-deficient"},
      {"too few rows", {mad, Huber(1.345), 1e-8, 10}, data.x.topRows(3), data.y.head(3), ErrorKind::InsufficientData,
       "insufficient data: needed 4, got 3"},
      {"one observation: MAD is 0", {mad, Huber(1.345), 1e-8, 0}, one_row, one_value, ErrorKind::DegenerateScale,
       "scale estimate is zero or non-finite (degenerate data)"},
      {"max_iter 0", {mad, Huber(1.345), 1e-8, 0}, data.x, data.y, ErrorKind::NoConvergence,
       "solver did not converge within 0 iterations"},
      {"first step not yet converged", {mad, Huber(1.345), 1e-8, 1}, data.x, data.y, ErrorKind::NoConvergence,
       "solver did not converge within 1 iterations"},
      {"negative tol is never met", {mad, Huber(1.345), -1.0, 50}, data.x, data.y, ErrorKind::NoConvergence,
       "solver did not converge within 50 iterations"},
      {"NaN tol is never met", {mad, Huber(1.345), nan, 7}, data.x, data.y, ErrorKind::NoConvergence,
       "solver did not converge within 7 iterations"},
  };
  for (const auto& c : cases) {
    const auto fit = c.estimator.fit(c.x, c.y);
    ASSERT_FALSE(fit) << c.name;
    EXPECT_EQ(fit.error().kind(), c.kind) << c.name;
    // The whole message text is compared, including the counts built into it.
    EXPECT_EQ(fit.error().message(), c.message) << c.name;
  }
}

TEST(MEstimator, ReweightedSolveErrorEndsTheFit) {
  // A tiny biweight constant zeroes nearly every weight: the first reweighted
  // design is rank-deficient.
  const Data data = test_fixture::stackloss_regression();
  // Biweight weights are zero beyond the tuning constant, so with 1e-3 almost every scaled
  // residual gets weight 0.
  const MEstimator<TukeyBiweight, Mad> estimator{Mad(MAD_CONSISTENCY), TukeyBiweight(1e-3), 1e-8, 50};
  const auto fit = estimator.fit(data.x, data.y);
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().kind(), ErrorKind::SingularMatrix);
}

TEST(MEstimator, SettingsAreReusable) {
  const Data data = test_fixture::stackloss_regression();
  const HuberFit estimator{Mad(MAD_CONSISTENCY), Huber(1.345), 1e-12, 1000};
  const auto first = estimator.fit(data.x, data.y);
  // A 15-row fit runs between two identical 21-row fits, and the exact equality below shows that
  // nothing carries over between calls.
  const auto other = estimator.fit(data.x.topRows(15), data.y.head(15));
  const auto again = estimator.fit(data.x, data.y);
  ASSERT_TRUE(first);
  ASSERT_TRUE(other);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->coefficients, again->coefficients);
}

}  // namespace
