// first_pivots_positive, alone and side by side: it must say that a
// covariance fails at one of the pivots it checks exactly when Eigen's LLT
// of the whole covariance stops at one of them, at every size (LLT's
// blocked kernel from 32 rows on). The covariances are those of a few rows
// beside a far row, whose pivots are decided by rounding: either way, as
// often as not, so that a pivot computed one unit in the last place apart
// from LLT's would show.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "multivariate/first_pivots.hpp"
#include "multivariate/mcd_kernels.hpp"

namespace {

using morlith::multivariate::mcd::internal::checked_pivots;
using morlith::multivariate::mcd::internal::first_pivots_positive;
using morlith::multivariate::mcd::internal::first_pivots_side_by_side;
using morlith::multivariate::mcd::internal::kScreenLanes;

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

// The pivot at which LLT (lower) of `covariance` stops, or p when it
// factors: the index Eigen's own kernel reports.
Eigen::Index failing_pivot(Eigen::MatrixXd covariance) {
  const Eigen::Index k = Eigen::internal::llt_inplace<double, Eigen::Lower>::blocked(covariance);
  return k < 0 ? covariance.rows() : k;
}

TEST(FirstPivots, AgreeWithEigensFactorisation) {
  std::mt19937_64 rng(20261214);
  std::array<int, 2> outcomes{};
  std::array<int, 8> stops{};
  for (const Eigen::Index p : {1, 2, 3, 4, 5, 8, 9, 12, 31, 32, 40, 64}) {
    const Eigen::Index q = checked_pivots(p);
    // kScreenLanes covariances at a time, also tested side by side.
    std::array<Eigen::MatrixXd, kScreenLanes> lanes;
    std::array<const double*, kScreenLanes> scatters{};
    std::array<double, kScreenLanes> divisors{};
    unsigned expected = 0;
    for (int trial = 0; trial < 3000; ++trial) {
      // Far rows from 1e6 to 1e12 times the spread of the others: from
      // pivots that clear their rounding to pivots that are rounding alone.
      const double far = std::pow(10.0, 6.0 + 6.0 * static_cast<double>(trial % 61) / 60.0);
      const Eigen::Index m = p + 1 + trial % 7;
      const Eigen::MatrixXd scatter = scatter_beside_far_row(m, p, far, rng);
      const double divisor = static_cast<double>(m - 1);
      const Eigen::MatrixXd covariance = scatter / divisor;
      const bool positive = first_pivots_positive(scatter, divisor);
      const Eigen::Index stop = failing_pivot(covariance);
      ASSERT_EQ(positive, stop >= q) << "p " << p << ", trial " << trial;
      ++outcomes[positive ? 1 : 0];
      if (stop < static_cast<Eigen::Index>(stops.size())) ++stops[static_cast<std::size_t>(stop)];

      const auto lane = static_cast<std::size_t>(trial % kScreenLanes);
      lanes[lane] = scatter;
      scatters[lane] = lanes[lane].data();
      divisors[lane] = divisor;
      expected |= static_cast<unsigned>(positive) << lane;
      if (lane == kScreenLanes - 1) {
        ASSERT_EQ(first_pivots_side_by_side(scatters.data(), p, divisors.data(), q), expected)
            << "p " << p << ", trial " << trial;
        expected = 0;
      }
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(outcomes[0], 2000);
  EXPECT_GT(outcomes[1], 2000);
  // So did a stop at each of the first pivots but the first, which takes a
  // far row's variance.
  for (std::size_t k = 1; k < stops.size(); ++k) EXPECT_GT(stops[k], 100) << "pivot " << k;
}

TEST(FirstPivots, ANaNPassesAsInEigen) {
  Eigen::MatrixXd scatter = Eigen::MatrixXd::Identity(4, 4);
  scatter(1, 1) = std::nan("");
  EXPECT_TRUE(first_pivots_positive(scatter, 1.0));
  scatter(1, 1) = 0.0;
  EXPECT_FALSE(first_pivots_positive(scatter, 1.0));
}

}  // namespace
