#include "morlith/regression/s_estimator.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "morlith/regression/mm_estimator.hpp"
#include "morlith_core/rho/huber.hpp"
#include "morlith_core/rho/tukey.hpp"
#include "stackloss_fixture.hpp"

namespace {

using morlith::regression::MMEstimator;
using morlith::regression::SEstimator;
using morlith_core::rho::Huber;
using morlith_core::rho::TukeyBiweight;

using Data = test_fixture::Regression;

constexpr double C = 1.547;
constexpr double DELTA = C * C / 12.0;

SEstimator<TukeyBiweight> s_stage(std::uint64_t seed, std::uint64_t n_subsamples = 30) {
  return {TukeyBiweight(C), DELTA, n_subsamples, seed, 1e-8, 100};
}

// fit_from_seed draws from its argument, not from the seed field, which only
// MMEstimator reads; few subsamples make different seeds give different fits.
TEST(SEstimator, DrawsFromTheSeedItIsGiven) {
  const Data data = test_fixture::stackloss_regression();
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
  const Data data = test_fixture::stackloss_regression();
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
