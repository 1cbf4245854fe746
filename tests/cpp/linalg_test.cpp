// The dense-matrix helpers of the location–scatter estimators. Expected
// values are closed forms: diagonal and 2 × 2 matrices, Euclidean norms, and
// hand-computed means and covariances.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <limits>
#include <string>

#include <Eigen/Core>
#include <Eigen/QR>

#include "morlith/multivariate/linalg.hpp"
#include "morlith_core/error.hpp"
#include "morlith_core/fatal.hpp"

namespace {

namespace linalg = morlith::multivariate::linalg;
using morlith_core::ErrorKind;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds a dynamic matrix row by row from nested brace lists. The column count is taken from the
// first row, so every call passes at least one row, and all rows as long as the first.
Eigen::MatrixXd matrix(std::initializer_list<std::initializer_list<double>> rows) {
  Eigen::MatrixXd m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(rows.begin()->size()));
  Eigen::Index i = 0;
  for (const auto& row : rows) {
    Eigen::Index j = 0;
    for (const double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

// A well-conditioned SPD 3 × 3 matrix and the same with junk above the diagonal.
const Eigen::MatrixXd kSpd = matrix({{4.0, 1.0, -0.5}, {1.0, 3.0, 0.25}, {-0.5, 0.25, 2.0}});
// Overwrites the three strictly upper entries with a NaN, a huge value and a wrong value, and
// leaves the lower triangle and diagonal of `s` as they were. A function that reads only the lower
// triangle gives the same answer for `s` and for this copy.
Eigen::MatrixXd with_junk_above(const Eigen::MatrixXd& s) {
  Eigen::MatrixXd m = s;
  m(0, 1) = kNaN;
  m(0, 2) = 1e300;
  m(1, 2) = -7.0;
  return m;
}

// Row by row: (1 − 1, 10 − 4) = (0, 6) and (3 − 1, −2 − 4) = (2, −6). All values are small
// integers, so the comparison can be exact.
TEST(Center, SubtractsTheLocationFromEveryRow) {
  const Eigen::MatrixXd x = matrix({{1.0, 10.0}, {3.0, -2.0}});
  const Eigen::VectorXd location = Eigen::Vector2d(1.0, 4.0);
  EXPECT_EQ(linalg::center(x, location), matrix({{0.0, 6.0}, {2.0, -6.0}}));
}

TEST(MahalanobisSq, RowwiseQuadraticFormsWithWAsGiven) {
  const Eigen::MatrixXd x = matrix({{3.0, 4.0}, {1.0, 0.0}, {0.0, 2.0}, {1.0, 1.0}});
  const Eigen::VectorXd location = Eigen::Vector2d(1.0, 0.0);
  // Not symmetric and not definite: W is used as given and nothing is clamped.
  const Eigen::MatrixXd w = matrix({{1.0, 2.0}, {0.0, -1.0}});
  // (a, b) ↦ a² + 2ab − b² with a = x₁ − 1, b = x₂
  const Eigen::VectorXd expected = Eigen::Vector4d(4.0 + 16.0 - 16.0, 0.0, 1.0 - 4.0 - 4.0, -1.0);
  // Worked rows: (3, 4) gives a = 2, b = 4, so 4 + 16 − 16 = 4. (1, 1) gives a = 0, b = 1, so −1.
  EXPECT_EQ(linalg::mahalanobis_sq(x, location, w), expected);
  // A sample with no rows gives an empty result rather than an error.
  EXPECT_EQ(linalg::mahalanobis_sq(Eigen::MatrixXd(0, 2), location, w).size(), 0);
}

TEST(MeanCovariance, SmallSamplesByHand) {
  // With a single row the covariance is exactly zero rather than an error.
  const auto one = linalg::mean_covariance(matrix({{1.5, -2.0, 7.0}}));
  EXPECT_EQ(one.mean, Eigen::Vector3d(1.5, -2.0, 7.0));
  EXPECT_EQ(one.covariance, Eigen::MatrixXd::Zero(3, 3));

  // Mean (1, 1), deviations ±(1, 1): each product sums to 2 over divisor n − 1 = 1.
  const auto two = linalg::mean_covariance(matrix({{0.0, 0.0}, {2.0, 2.0}}));
  EXPECT_EQ(two.mean, Eigen::Vector2d(1.0, 1.0));
  EXPECT_EQ(two.covariance, matrix({{2.0, 2.0}, {2.0, 2.0}}));

  // Divisor n − 1 = 3: var(1,2,3,6) = 14/3, var(0,0,1,3) = 6/3, cov = 9/3.
  const auto four = linalg::mean_covariance(matrix({{1.0, 0.0}, {2.0, 0.0}, {3.0, 1.0}, {6.0, 3.0}}));
  EXPECT_EQ(four.mean, Eigen::Vector2d(3.0, 1.0));
  EXPECT_DOUBLE_EQ(four.covariance(0, 0), 14.0 / 3.0);
  EXPECT_DOUBLE_EQ(four.covariance(1, 1), 2.0);
  EXPECT_DOUBLE_EQ(four.covariance(0, 1), 3.0);
}

// The entries come from a deterministic sine pattern. Exact equality with the transpose requires
// every mirrored pair to be bitwise identical, not just close.
TEST(MeanCovariance, CovarianceIsExactlySymmetric) {
  Eigen::MatrixXd x(57, 9);
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    for (Eigen::Index j = 0; j < x.cols(); ++j) x(i, j) = std::sin(0.37 * static_cast<double>(i * 11 + j * j)) * 1e3;
  }
  const Eigen::MatrixXd s = linalg::mean_covariance(x).covariance;
  EXPECT_EQ(s, s.transpose());
}

TEST(SpdLogdet, DiagonalAndEmpty) {
  // diag(4, 9) has determinant 36.
  const auto diag = linalg::spd_logdet(matrix({{4.0, 0.0}, {0.0, 9.0}}));
  ASSERT_TRUE(diag);
  EXPECT_NEAR(*diag, std::log(36.0), 1e-15);
  // A 0 × 0 matrix is accepted and its log-determinant is 0, as for a determinant of 1.
  const auto empty = linalg::spd_logdet(Eigen::MatrixXd(0, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0.0);
  // det kSpd = 4(6 − 1/16) − 1(2 + 1/8) − 0.5(1/4 + 3/2) = 20.75
  EXPECT_NEAR(*linalg::spd_logdet(kSpd), std::log(20.75), 1e-14);
  // The result must be bit-for-bit equal with junk above the diagonal, so only the lower triangle
  // may be read.
  EXPECT_EQ(*linalg::spd_logdet(with_junk_above(kSpd)), *linalg::spd_logdet(kSpd));
}

TEST(SpdFactorisations, NotPositiveDefiniteIsSingular) {
  const struct {
    const char* what;
    Eigen::MatrixXd s;
  } cases[] = {
      {"zero matrix", Eigen::MatrixXd::Zero(2, 2)},
      {"negative diagonal", matrix({{1.0, 0.0}, {0.0, -2.0}})},
      {"rank one", matrix({{1.0, 1.0}, {1.0, 1.0}})},
      {"indefinite", matrix({{1.0, 3.0}, {3.0, 1.0}})},
      {"NaN on the diagonal", matrix({{1.0, 0.0}, {0.0, kNaN}})},
      {"NaN on the first pivot", matrix({{kNaN, 0.0}, {0.0, 1.0}})},
      {"NaN below the diagonal", matrix({{1.0, 0.0}, {kNaN, 1.0}})},
      {"infinite diagonal", matrix({{kInf}})},
      {"infinite diagonal, second pivot", matrix({{1.0, 0.0}, {0.0, kInf}})},
      {"infinity below the diagonal", matrix({{1.0, 0.0}, {kInf, 1.0}})},
      // Positive pivots that are rounding noise: Eigen accepts both.
      {"rank one but for the last bits", matrix({{1.0, 1.0}, {1.0, 1.0 + 0x1p-50}})},
      {"a sum of two variables but for the last bits",
       matrix({{2.0, 1.0, 3.0}, {1.0, 3.0, 4.0}, {3.0, 4.0, 7.0 + 0x1p-48}})},
      // Positive definite, but its pivots are subnormal and its inverse overflows.
      {"underflowed covariance", matrix({{1e-310, 0.0}, {0.0, 1e-310}})},
  };
  // Each case must fail the same way through both factorisations: no value, and the kind
  // SingularMatrix.
  for (const auto& c : cases) {
    const auto logdet = linalg::spd_logdet(c.s);
    ASSERT_FALSE(logdet) << c.what;
    EXPECT_EQ(logdet.error().kind(), ErrorKind::SingularMatrix) << c.what;
    const auto inverse = linalg::spd_inverse_logdet(c.s);
    ASSERT_FALSE(inverse) << c.what;
    EXPECT_EQ(inverse.error().kind(), ErrorKind::SingularMatrix) << c.what;
  }
}

TEST(SpdFactorisations, IllConditionedOrFarScaledButClearOfRoundingIsFactored) {
  // det [[1, 1], [1, 1 + 2⁻³⁰]] = 2⁻³⁰: a pivot of 2⁻³⁰, far above its rounding.
  const auto narrow = linalg::spd_logdet(matrix({{1.0, 1.0}, {1.0, 1.0 + 0x1p-30}}));
  ASSERT_TRUE(narrow);
  EXPECT_NEAR(*narrow, -30.0 * std::log(2.0), 1e-12);
  // Scaling by a power of two is exact: ln det(2^e·S) = ln det S + 3e·ln 2.
  for (const double e : {-960.0, 960.0}) {
    // Multiplying by 2^±960 is exact, so only the exponent range is tested. A 3 × 3 determinant
    // moves by 2^(3e), far outside double range, yet the log-determinant and a finite inverse must
    // still come out.
    const auto scaled = linalg::spd_inverse_logdet(kSpd * std::ldexp(1.0, static_cast<int>(e)));
    ASSERT_TRUE(scaled) << e;
    EXPECT_NEAR(scaled->logdet, std::log(20.75) + 3.0 * e * std::log(2.0), 1e-11) << e;
    EXPECT_TRUE(scaled->inverse.allFinite()) << e;
  }
}

// A correlation matrix of condition number `cond` whose least eigenvector is
// (±1, …, ±1)/√p, the direction in which the pivots come closest to their
// rounding, with its variables then put in units 2^-300 … 2^300 apart.
Eigen::MatrixXd worst_case_scatter(Eigen::Index p, double cond, unsigned seed) {
  std::mt19937_64 draw(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXd basis(p, p);
  for (Eigen::Index i = 0; i < p; ++i) {
    for (Eigen::Index j = 0; j < p; ++j) basis(i, j) = normal(draw);
  }
  // Column 0 is made (±1, …, ±1) so that the first column of the orthogonal factor is that
  // direction divided by √p, up to sign.
  for (Eigen::Index i = 0; i < p; ++i) basis(i, 0) = (draw() & 1) ? 1.0 : -1.0;
  // The thin Householder Q of a square matrix is a full orthogonal p × p matrix.
  const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(basis).householderQ();
  Eigen::VectorXd eigenvalues = Eigen::VectorXd::Ones(p);
  // All eigenvalues 1 except the first, 1/cond, which lies along the ±1 direction.
  eigenvalues[0] = 1.0 / cond;
  Eigen::MatrixXd c = q * eigenvalues.asDiagonal() * q.transpose();
  const Eigen::VectorXd root = c.diagonal().cwiseSqrt();
  // Dividing row and column j by √c(j, j) gives a unit diagonal, that is, a correlation matrix.
  c = root.cwiseInverse().asDiagonal() * c * root.cwiseInverse().asDiagonal();
  Eigen::VectorXd units(p);
  // draw() % 601 − 300 picks an exponent in −300 … 300. Power-of-two scaling is exact, so it
  // changes the magnitudes but not the rounding of the pivots relative to themselves.
  for (Eigen::Index j = 0; j < p; ++j) units[j] = std::ldexp(1.0, static_cast<int>(draw() % 601) - 300);
  return units.asDiagonal() * c * units.asDiagonal();
}

TEST(SpdFactorisations, ConditionNumberUpTo1e12IsFactoredWhateverPAndUnits) {
  for (const Eigen::Index p : {2, 20, 100}) {
    for (const unsigned seed : {1u, 2u}) {
      // Condition 10¹² stays well inside 1/ε ≈ 4.5·10¹⁵ and must factor at every size and seed.
      EXPECT_TRUE(linalg::spd_inverse_logdet(worst_case_scatter(p, 1e12, seed))) << p << " " << seed;
      // Beyond 1/ε the least eigenvalue is rounding: the pivots say so.
      const auto flat = linalg::spd_logdet(worst_case_scatter(p, 1e17, seed));
      ASSERT_FALSE(flat) << p << " " << seed;
      EXPECT_EQ(flat.error().kind(), ErrorKind::SingularMatrix);
    }
  }
}

TEST(SpdFactorisations, CovarianceOfIntegerRowsOnAHyperplaneIsSingular) {
  // Variable p − 1 is an integer combination of the others: the covariance is
  // singular in exact arithmetic, and its last pivot is rounding.
  std::mt19937_64 draw(7);
  for (const Eigen::Index p : {3, 8, 20, 50}) {
    for (int trial = 0; trial < 20; ++trial) {
      // Using 3p rows keeps n well above p, so the only rank loss is the built-in one.
      Eigen::MatrixXd x(3 * p, p);
      for (Eigen::Index i = 0; i < x.rows(); ++i) {
        // Entries are integers in −9 … 9 and weights integers in −3 … 3, so the last column is an
        // exact integer combination in doubles. The rank loss is therefore exact in the data, not
        // introduced by rounding.
        for (Eigen::Index j = 0; j + 1 < p; ++j) x(i, j) = static_cast<double>(static_cast<int>(draw() % 19) - 9);
      }
      Eigen::VectorXd weights(p - 1);
      for (Eigen::Index j = 0; j + 1 < p; ++j) weights[j] = static_cast<double>(static_cast<int>(draw() % 7) - 3);
      x.col(p - 1) = x.leftCols(p - 1) * weights;
      EXPECT_FALSE(linalg::spd_logdet(linalg::mean_covariance(x).covariance)) << p << " " << trial;
    }
  }
}

TEST(SpdInverseLogdet, InverseFromTheLowerTriangle) {
  const auto result = linalg::spd_inverse_logdet(with_junk_above(kSpd));
  ASSERT_TRUE(result);
  // The inverse must be exactly symmetric, even though the input's upper triangle holds junk.
  EXPECT_EQ(result->inverse, result->inverse.transpose());
  EXPECT_TRUE((result->inverse * kSpd).isApprox(Eigen::MatrixXd::Identity(3, 3), 1e-14));
  EXPECT_NEAR(result->logdet, std::log(20.75), 1e-14);

  const auto diag = linalg::spd_inverse_logdet(matrix({{4.0, 0.0}, {0.0, 0.25}}));
  ASSERT_TRUE(diag);
  // 1/4 and 1/0.25 are exact in binary, so the diagonal inverse can be compared exactly.
  EXPECT_EQ(diag->inverse, matrix({{0.25, 0.0}, {0.0, 4.0}}));
  const auto empty = linalg::spd_inverse_logdet(Eigen::MatrixXd(0, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->inverse.size(), 0);
}

TEST(SymmetricEigen, NondecreasingWithOrthonormalVectors) {
  const auto diag = linalg::symmetric_eigen(matrix({{2.0, 0.0}, {0.0, 1.0}}));
  ASSERT_TRUE(diag);
  // Eigenvalues come back in nondecreasing order, so diag(2, 1) gives (1, 2). The absolute values
  // of the vectors then form a swap, whatever their signs.
  EXPECT_EQ(diag->eigenvalues, Eigen::Vector2d(1.0, 2.0));
  EXPECT_EQ(diag->eigenvectors.cwiseAbs(), matrix({{0.0, 1.0}, {1.0, 0.0}}));

  // [[2, 1], [1, 2]]: eigenvalues 1 and 3 with vectors (1, −1)/√2 and (1, 1)/√2.
  const auto pair = linalg::symmetric_eigen(matrix({{2.0, 1.0}, {1.0, 2.0}}));
  ASSERT_TRUE(pair);
  EXPECT_NEAR(pair->eigenvalues(0), 1.0, 1e-15);
  EXPECT_NEAR(pair->eigenvalues(1), 3.0, 1e-15);
  // Both checks are independent of sign: |v₀₁| = √½, and the first vector (1, −1)/√2 has component
  // product −½ whichever sign it carries.
  EXPECT_NEAR(std::abs(pair->eigenvectors(0, 1)), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(pair->eigenvectors(0, 0) * pair->eigenvectors(1, 0), -0.5, 1e-15);

  const auto full = linalg::symmetric_eigen(kSpd);
  ASSERT_TRUE(full);
  const Eigen::MatrixXd& v = full->eigenvectors;
  // Orthonormality and reconstruction are checked to a relative 10⁻¹⁴ rather than exactly.
  EXPECT_TRUE((v.transpose() * v).isApprox(Eigen::MatrixXd::Identity(3, 3), 1e-14));
  EXPECT_TRUE((v * full->eigenvalues.asDiagonal() * v.transpose()).isApprox(kSpd, 1e-14));
  EXPECT_LE(full->eigenvalues(0), full->eigenvalues(1));
  EXPECT_LE(full->eigenvalues(1), full->eigenvalues(2));
}

TEST(SymmetricEigen, NonFiniteEntriesAreSingular) {
  // An infinity or NaN anywhere it is read, on or below the diagonal, yields SingularMatrix rather
  // than a decomposition.
  for (const Eigen::MatrixXd& s : {matrix({{kInf, 0.0}, {0.0, 1.0}}), matrix({{1.0, 0.0}, {kNaN, 1.0}}),
                                   matrix({{1.0, 0.0}, {kInf, 1.0}}), matrix({{kNaN, 0.0}, {0.0, 1.0}})}) {
    const auto result = linalg::symmetric_eigen(s);
    ASSERT_FALSE(result) << s;
    EXPECT_EQ(result.error().kind(), ErrorKind::SingularMatrix);
  }
}

// Mismatched shapes are programming errors: they throw FatalError instead of returning an error
// value.
TEST(LinalgPreconditions, WrongShapesAreFatal) {
  const Eigen::MatrixXd x = Eigen::MatrixXd::Ones(3, 2);
  EXPECT_THROW((void)linalg::spd_logdet(Eigen::MatrixXd::Identity(2, 3)), morlith_core::FatalError);
  EXPECT_THROW((void)linalg::spd_inverse_logdet(Eigen::MatrixXd::Identity(3, 2)), morlith_core::FatalError);
  EXPECT_THROW((void)linalg::symmetric_eigen(Eigen::MatrixXd::Identity(1, 2)), morlith_core::FatalError);
  EXPECT_THROW((void)linalg::center(x, Eigen::VectorXd::Zero(1)), morlith_core::FatalError);
  EXPECT_THROW((void)linalg::mahalanobis_sq(x, Eigen::VectorXd::Zero(2), Eigen::MatrixXd::Identity(3, 3)),
               morlith_core::FatalError);
  // Zero rows has no mean, so it is fatal here, unlike the empty result of mahalanobis_sq.
  EXPECT_THROW((void)linalg::mean_covariance(Eigen::MatrixXd(0, 2)), morlith_core::FatalError);
}

}  // namespace
