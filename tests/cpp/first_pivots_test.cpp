// first_pivots_positive: a covariance that it says fails at one of its first
// three pivots must fail Eigen's LLT, and on the leading 3 × 3 block it must
// agree with LLT exactly. The covariances are those of a few rows beside a
// far row, whose first pivots are decided by rounding: either way, as often
// as not, so that a pivot computed one unit in the last place apart from
// LLT's would show.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "multivariate/first_pivots.hpp"

namespace {

using morlith::multivariate::mcd::internal::first_pivots_positive;

// The scatter sum (lower triangle) of m rows: row 0 at `far` along (1, …, 1),
// the others standard normal, about their mean.
Eigen::MatrixXd scatter_beside_far_row(Eigen::Index m, Eigen::Index p, double far, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  Eigen::MatrixXd rows(m, p);
  for (Eigen::Index i = 0; i < m; ++i) {
    for (Eigen::Index j = 0; j < p; ++j) rows(i, j) = normal(rng) + (i == 0 ? far : 0.0);
  }
  const Eigen::MatrixXd centred = rows.rowwise() - rows.colwise().mean();
  Eigen::MatrixXd scatter = Eigen::MatrixXd::Zero(p, p);
  scatter.triangularView<Eigen::Lower>() = centred.transpose() * centred;
  return scatter;
}

bool factors(const Eigen::MatrixXd& covariance) {
  return Eigen::LLT<Eigen::MatrixXd>(covariance).info() == Eigen::Success;
}

TEST(FirstPivots, AgreeWithEigensFactorisation) {
  std::mt19937_64 rng(20261214);
  std::array<int, 2> outcomes{};
  for (const Eigen::Index p : {1, 2, 3, 4, 8, 40}) {
    for (int trial = 0; trial < 3000; ++trial) {
      // Far rows from 1e6 to 1e12 times the spread of the others: from
      // pivots that clear their rounding to pivots that are rounding alone.
      const double far = std::pow(10.0, 6.0 + 6.0 * static_cast<double>(trial % 61) / 60.0);
      const Eigen::Index m = p + 1 + trial % 7;
      const Eigen::MatrixXd scatter = scatter_beside_far_row(m, p, far, rng);
      const double divisor = static_cast<double>(m - 1);
      const Eigen::MatrixXd covariance = scatter / divisor;
      const Eigen::Index b = std::min<Eigen::Index>(p, 3);
      const bool positive = first_pivots_positive(scatter, divisor);
      ASSERT_EQ(positive, factors(covariance.topLeftCorner(b, b))) << "p " << p << ", trial " << trial;
      if (!positive) {
        ASSERT_FALSE(factors(covariance)) << "p " << p << ", trial " << trial;
      }
      ++outcomes[positive ? 1 : 0];
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(outcomes[0], 2000);
  EXPECT_GT(outcomes[1], 2000);
}

TEST(FirstPivots, ANaNPassesAsInEigen) {
  Eigen::MatrixXd scatter = Eigen::MatrixXd::Identity(4, 4);
  scatter(1, 1) = std::nan("");
  EXPECT_TRUE(first_pivots_positive(scatter, 1.0));
  scatter(1, 1) = 0.0;
  EXPECT_FALSE(first_pivots_positive(scatter, 1.0));
}

}  // namespace
