#include "morlith/regression/s_estimator.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "morlith/regression/mm_estimator.hpp"
#include "morlith_core/rho/huber.hpp"
#include "morlith_core/rho/tukey.hpp"

namespace {

using morlith::regression::MMEstimator;
using morlith::regression::SEstimator;
using morlith_core::rho::Huber;
using morlith_core::rho::TukeyBiweight;

// Brownlee's stack-loss data with an intercept column.
constexpr double STACKLOSS[21][4] = {
    {80, 27, 89, 42}, {80, 27, 88, 37}, {75, 25, 90, 37}, {62, 24, 87, 28}, {62, 22, 87, 18}, {62, 23, 87, 18},
    {62, 24, 93, 19}, {62, 24, 93, 20}, {58, 23, 87, 15}, {58, 18, 80, 14}, {58, 18, 89, 14}, {58, 17, 88, 13},
    {58, 18, 82, 11}, {58, 19, 93, 12}, {50, 18, 89, 8},  {50, 18, 86, 7},  {50, 19, 72, 8},  {50, 19, 79, 8},
    {50, 20, 80, 9},  {56, 20, 82, 15}, {70, 20, 91, 15},
};

struct Data {
  Eigen::MatrixXd x;
  Eigen::VectorXd y;
};

Data stackloss() {
  Data data{Eigen::MatrixXd(21, 4), Eigen::VectorXd(21)};
  for (int i = 0; i < 21; ++i) {
    data.x.row(i) << 1.0, STACKLOSS[i][0], STACKLOSS[i][1], STACKLOSS[i][2];
    data.y[i] = STACKLOSS[i][3];
  }
  return data;
}

constexpr double C = 1.547;
constexpr double DELTA = C * C / 12.0;

SEstimator<TukeyBiweight> s_stage(std::uint64_t seed, std::uint64_t n_subsamples = 30) {
  return {TukeyBiweight(C), DELTA, n_subsamples, seed, 1e-8, 100};
}

// fit_from_seed draws from its argument, not from the seed field, which only
// MMEstimator reads; few subsamples make different seeds give different fits.
TEST(SEstimator, DrawsFromTheSeedItIsGiven) {
  const Data data = stackloss();
  const auto a = s_stage(1).fit_from_seed(data.x, data.y, 5);
  const auto b = s_stage(2).fit_from_seed(data.x, data.y, 5);
  const auto c = s_stage(5).fit_from_seed(data.x, data.y, 6);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->coefficients, b->coefficients);
  EXPECT_EQ(a->scale, b->scale);
  EXPECT_NE(a->coefficients, c->coefficients);
}

// fit = the S stage from its own seed field, then m_step from its estimate.
TEST(MMEstimator, IsTheMStepFromTheSStageOfItsOwnSeed) {
  const Data data = stackloss();
  const MMEstimator<TukeyBiweight, Huber> estimator{s_stage(3), Huber(1.345), 1e-10, 100};
  const auto fit = estimator.fit(data.x, data.y);
  const auto start = s_stage(99).fit_from_seed(data.x, data.y, 3);
  ASSERT_TRUE(fit && start);
  const auto expected = estimator.m_step(data.x, data.y, start->coefficients, start->scale, start->breakdown_point);
  ASSERT_TRUE(expected);
  EXPECT_EQ(fit->coefficients, expected->coefficients);
  EXPECT_EQ(fit->weights, expected->weights);
  EXPECT_EQ(fit->scale, start->scale);
  EXPECT_EQ(fit->breakdown_point, 0.5);
  EXPECT_EQ(fit->loss.k(), 1.345);
}

}  // namespace
