/*
 * Tests the theoretical properties of RegressionFit: asymptotic variance, Gaussian efficiency,
 * influence function and coefficient covariance. They are checked against closed forms for least
 * squares and Huber's loss. fit_with builds every fit from the same fixed vectors, so the tests
 * vary only the loss and the scale. Covariances are compared with an explicit 2 × 2 inverse and a
 * Cholesky solve. Singular or empty designs must still return a correctly shaped matrix, with
 * unusable entries instead of an error.
 */
#include "morlith/estimator.hpp"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <cmath>
#include <numbers>

#include "morlith_core/rho/huber.hpp"
#include "morlith_core/rho/least_squares.hpp"
#include "morlith_core/rho/tukey.hpp"

namespace {

using morlith::estimator::RegressionFit;
using morlith::estimator::RobustEstimator;
using morlith_core::rho::Huber;
using morlith_core::rho::LeastSquares;
using morlith_core::rho::TukeyBiweight;

// Fails the build if RegressionFit with these losses stops satisfying the RobustEstimator concept.
static_assert(RobustEstimator<RegressionFit<Huber>>);
static_assert(RobustEstimator<RegressionFit<LeastSquares>>);

// Aggregate initialization in RegressionFit's member order. It uses two coefficients, a four-entry
// zero vector and a four-entry one vector, then the loss, the scale and a trailing 0.0.
template <class Loss>
RegressionFit<Loss> fit_with(Loss loss, double scale) {
  return RegressionFit<Loss>{Eigen::Vector2d(1.0, -2.0), Eigen::VectorXd::Zero(4), Eigen::VectorXd::Ones(4), loss,
                             scale, 0.0};
}

// Writing Φ through erfc(−x/√2) keeps relative precision deep in the lower tail, where 1 + erf
// would cancel.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }
double normal_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * std::numbers::pi); }

// Closed forms for Huber's ψ = clamp(z, −k, k) at the standard normal:
// E[ψ′] = 2Φ(k) − 1 and E[ψ²] = 2Φ(k) − 1 − 2kφ(k) + 2k²(1 − Φ(k)).
double huber_expect_psi_prime(double k) { return 2.0 * normal_cdf(k) - 1.0; }
// The returned value is V = E[ψ²] / E[ψ′]². For k = 1.345 this gives 1/V ≈ 0.95, the efficiency
// checked on its own further down.
double huber_variance(double k) {
  const double e = huber_expect_psi_prime(k);
  const double second = e - 2.0 * k * normal_pdf(k) + 2.0 * k * k * (1.0 - normal_cdf(k));
  return second / (e * e);
}

// For least squares ψ(z) = z, so E[ψ²] = E[ψ′] = 1. That gives V = 1 and full efficiency whatever
// the scale.
TEST(RegressionFitTheory, LeastSquaresIsFullyEfficient) {
  const auto fit = fit_with(LeastSquares{}, 1.5);
  EXPECT_NEAR(fit.asymptotic_variance(), 1.0, 1e-12);
  EXPECT_NEAR(fit.gaussian_efficiency(), 1.0, 1e-12);
}

TEST(RegressionFitTheory, HuberAgreesWithClosedForm) {
  // The kink of ψ limits a 128-node rule to two or three digits.
  for (const double k : {0.5, 1.0, 1.345, 2.0}) {
    const auto fit = fit_with(Huber(k), 1.0);
    EXPECT_NEAR(fit.asymptotic_variance() / huber_variance(k), 1.0, 5e-3) << k;
    EXPECT_NEAR(fit.gaussian_efficiency() * huber_variance(k), 1.0, 5e-3) << k;
    const auto influence = fit.influence_function();
    // 0.25 lies inside ±k for every k tried (the smallest is 0.5). So ψ(0.25) = 0.25 and the
    // influence equals 0.25 / E[ψ′].
    EXPECT_NEAR(influence(0.25) * huber_expect_psi_prime(k), 0.25, 5e-3) << k;
  }
  EXPECT_NEAR(fit_with(Huber(1.345), 1.0).gaussian_efficiency(), 0.95, 1e-3);
}

// The bound k / E[ψ′] is the plateau of Huber's influence. Since it is computed without the scale
// of 3, the checks also show the influence does not depend on scale. Two separate influence
// objects must agree exactly.
TEST(RegressionFitTheory, InfluenceFunctionShape) {
  const auto fit = fit_with(Huber(1.345), 3.0);
  const auto first = fit.influence_function();
  const auto second = fit.influence_function();
  const double bound = 1.345 / first.expected_psi_prime();
  for (const double x : {0.0, 0.3, 1.0, 1.345, 2.0, 50.0, 1e300}) {
    EXPECT_EQ(first(x), second(x)) << x;
    EXPECT_EQ(first(-x), -first(x)) << x;
    EXPECT_LE(std::abs(first(x)), bound) << x;
  }
  EXPECT_EQ(first(0.0), 0.0);
  // At 1e300, ψ clamps to exactly k, so the result must equal the bound bit for bit.
  EXPECT_EQ(first(1e300), bound);
  // A redescending loss gives gross outliers no influence at all.
  const auto tukey = fit_with(TukeyBiweight(4.685), 1.0);
  EXPECT_EQ(tukey.influence_function()(0.0), 0.0);
  EXPECT_EQ(tukey.influence_function()(10.0), 0.0);
}

// ŝ²·V·(XᵀX)⁻¹ for a two-column design from the explicit 2 × 2 inverse,
// with no LU involved.
Eigen::Matrix2d covariance_2x2(const Eigen::MatrixXd& x, double scale, double variance) {
  // a, b and d are the entries of the Gram matrix XᵀX. Its inverse is [[d, −b], [−b, a]] / (ad −
  // b²).
  const double a = x.col(0).squaredNorm();
  const double b = x.col(0).dot(x.col(1));
  const double d = x.col(1).squaredNorm();
  Eigen::Matrix2d inverse;
  inverse << d, -b, -b, a;
  return inverse * (scale * scale * variance / (a * d - b * b));
}

TEST(RegressionFitCovariance, MatchesExplicitInverse) {
  Eigen::MatrixXd x(6, 2);
  x << 1.0, 0.5, 1.0, 1.7, 1.0, -2.0, 1.0, 3.25, 1.0, 0.0, 1.0, 4.0;
  const auto least_squares = fit_with(LeastSquares{}, 2.5);
  EXPECT_TRUE(least_squares.coef_covariance(x).isApprox(covariance_2x2(x, 2.5, 1.0), 1e-10));
  const auto huber = fit_with(Huber(1.345), 0.8);
  EXPECT_TRUE(huber.coef_covariance(x).isApprox(covariance_2x2(x, 0.8, huber.asymptotic_variance()), 1e-13));
  // The exact value of V is the quadrature's, so check it is the intended one.
  EXPECT_NEAR(huber.asymptotic_variance(), huber_variance(1.345), 1e-3);
}

// The result takes its size from x, not from the fit's two coefficients. With scale 1 the expected
// value is V·(XᵀX)⁻¹. A design with no columns gives an empty matrix.
TEST(RegressionFitCovariance, ShapeComesFromTheGivenDesign) {
  const auto fit = fit_with(Huber(1.345), 1.0);  // two coefficients
  Eigen::MatrixXd x(5, 3);
  x << 1.0, 2.0, 0.5, 1.0, -1.0, 3.0, 1.0, 0.0, -2.0, 1.0, 4.0, 1.0, 1.0, 1.5, 0.0;
  const Eigen::MatrixXd covariance = fit.coef_covariance(x);
  ASSERT_EQ(covariance.rows(), 3);
  ASSERT_EQ(covariance.cols(), 3);
  const Eigen::MatrixXd gram = x.transpose() * x;
  const Eigen::MatrixXd expected = fit.asymptotic_variance() * gram.llt().solve(Eigen::Matrix3d::Identity());
  EXPECT_TRUE(covariance.isApprox(expected, 1e-12));
  EXPECT_EQ(fit.coef_covariance(Eigen::MatrixXd(4, 0)).size(), 0);
}

// Identical columns make XᵀX singular, and zero rows make it all zero. Either non-finite entries
// or magnitudes above 1e12 count as unusable, but the 2 × 2 shape must survive.
TEST(RegressionFitCovariance, SingularDesignReturnsUnusableEntriesWithoutError) {
  const auto fit = fit_with(Huber(1.345), 1.0);
  Eigen::MatrixXd twins(4, 2);
  twins << 1.0, 1.0, 2.0, 2.0, -1.0, -1.0, 3.0, 3.0;
  const struct {
    const char* name;
    Eigen::MatrixXd x;
  } cases[] = {{"identical columns", twins}, {"no rows", Eigen::MatrixXd(0, 2)}};
  for (const auto& c : cases) {
    const Eigen::MatrixXd covariance = fit.coef_covariance(c.x);
    ASSERT_EQ(covariance.rows(), 2) << c.name;
    const bool unusable = !covariance.allFinite() || covariance.cwiseAbs().maxCoeff() > 1e12;
    EXPECT_TRUE(unusable) << c.name << "\n" << covariance;
  }
}

}  // namespace
