// fold_rows: a few rows folded at once, from state to state, must leave the
// very bits of Welford's update taken one row at a time in the plain loops
// below (the growing starts of a fit depend on every one of them: a start
// beside a far row qualifies, or not, by rounding). The rows mix the bulk
// with rows far out, for every width the kernel treats apart.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "multivariate/mcd_kernels.hpp"

namespace {

using morlith::multivariate::mcd::internal::fold_rows;
using morlith::multivariate::mcd::internal::kFoldWidth;

struct Welford {
  Eigen::VectorXd mean;
  Eigen::MatrixXd scatter;  // lower triangle
};

// One row, one entry at a time.
void fold_plainly(Welford& state, const Eigen::VectorXd& row, double count) {
  const Eigen::Index p = row.size();
  const double shrink = (count - 1.0) / count;
  const Eigen::VectorXd delta = row - state.mean;
  for (Eigen::Index j = 0; j < p; ++j) state.mean[j] = state.mean[j] + delta[j] / count;
  for (Eigen::Index j = 0; j < p; ++j) {
    const double scaled = shrink * delta[j];
    for (Eigen::Index k = j; k < p; ++k) state.scatter(k, j) = state.scatter(k, j) + scaled * delta[k];
  }
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(FoldRows, KeepsTheBitsOfWelfordsUpdateRowByRow) {
  std::mt19937_64 rng(20261215);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> exponent(7.0, 300.0);
  for (const Eigen::Index p : {1, 2, 3, 4, 5, 7, 8, 9, 12, 33}) {
    const Eigen::Index ld = (p + kFoldWidth - 1) / kFoldWidth * kFoldWidth;
    const Eigen::Index n = 200;
    Eigen::MatrixXd x(n, p);
    for (Eigen::Index i = 0; i < n; ++i) {
      // One row in five far out, by 1e7 to 1e300.
      const double far = i % 5 == 0 ? std::pow(10.0, exponent(rng)) : 0.0;
      for (Eigen::Index j = 0; j < p; ++j) x(i, j) = normal(rng) + far;
    }
    // A ring of five states, folded a batch of 1 to 4 rows at a time.
    std::array<Eigen::VectorXd, 5> means;
    std::array<Eigen::MatrixXd, 5> scatters;
    for (int s = 0; s < 5; ++s) {
      means[s] = Eigen::VectorXd::Zero(ld);
      scatters[s] = Eigen::MatrixXd::Zero(ld, ld);
    }
    std::vector<double> scratch(static_cast<std::size_t>(ld), 0.0);
    Welford plain{Eigen::VectorXd::Zero(p), Eigen::MatrixXd::Zero(p, p)};
    int current = 0;
    Eigen::Index folded = 0;
    for (int batch = 1; folded < n; batch = batch % 4 + 1) {
      const int count = static_cast<int>(std::min<Eigen::Index>(batch, n - folded));
      std::array<Eigen::Index, 4> rows{};
      std::array<double*, 5> mean{};
      std::array<double*, 5> scatter{};
      for (int t = 0; t <= count; ++t) {
        mean[static_cast<std::size_t>(t)] = means[(current + t) % 5].data();
        scatter[static_cast<std::size_t>(t)] = scatters[(current + t) % 5].data();
      }
      for (int t = 0; t < count; ++t) rows[static_cast<std::size_t>(t)] = folded + t;
      fold_rows(x.data(), x.outerStride(), rows.data(), count, p, ld, static_cast<double>(folded + 1), mean.data(),
                scatter.data(), scratch.data());
      for (int t = 0; t < count; ++t) {
        ++folded;
        fold_plainly(plain, x.row(folded - 1).transpose(), static_cast<double>(folded));
        const int state = (current + t + 1) % 5;
        for (Eigen::Index j = 0; j < p; ++j) {
          ASSERT_TRUE(same_bits(means[state][j], plain.mean[j])) << "p " << p << ", row " << folded << ", mean " << j;
          for (Eigen::Index k = j; k < p; ++k) {
            ASSERT_TRUE(same_bits(scatters[state](k, j), plain.scatter(k, j)))
                << "p " << p << ", row " << folded << ", entry " << k << ", " << j;
          }
        }
      }
      current = (current + count) % 5;
    }
  }
}

}  // namespace
