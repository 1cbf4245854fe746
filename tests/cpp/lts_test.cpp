#include "morlith/regression/lts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "morlith/regression/h_smallest.hpp"
#include "morlith/regression/trimmed_squares.hpp"
#include "morlith_core/interrupt.hpp"

namespace {

using morlith::regression::lts::h_smallest_abs;
using morlith::regression::lts::TrimmedSquares;
using morlith_core::ErrorKind;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::VectorXd vector_of(const std::vector<double>& values) {
  return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// The reference: a full stable sort of the indices by |r| in IEEE total order,
// written independently of the selection under test.
std::vector<std::uint64_t> stable_sorted_prefix(const std::vector<double>& r, std::size_t h) {
  std::vector<std::uint64_t> order(r.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  const auto key = [&r](std::uint64_t i) {
    const auto bits = std::bit_cast<std::int64_t>(std::abs(r[i]));
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return key(a) < key(b); });
  order.resize(std::min(h, r.size()));
  return order;
}

// ------------------------------------------------------------ selection ----

struct SelectionCase {
  const char* name;
  std::vector<double> r;
  std::uint64_t h;
  std::vector<std::uint64_t> expected;
};

TEST(HSmallestAbs, TableOfOrderingRules) {
  const std::vector<SelectionCase> cases = {
      {"ties by index, sign ignored", {0, 0, 0, 2, 0, -2, 1}, 6, {0, 1, 2, 4, 6, 3}},
      {"-2 at row 5 and +2 at row 3", {9, 9, 9, 2, 9, -2}, 2, {3, 5}},
      {"signed zeros tie", {-0.0, 0.0, -0.0, 1}, 3, {0, 1, 2}},
      {"NaN of either sign after +inf", {-kNaN, kInf, kNaN, -kInf, 3}, 5, {4, 1, 3, 0, 2}},
      {"h beyond n keeps all", {3, -1, 2}, 10, {1, 2, 0}},
      {"h = 0 keeps none", {3, -1, 2}, 0, {}},
      {"empty", {}, 3, {}},
      {"keys alike in their top bits",
       {1.0000000000000007, 1.0000000000000002, 1.0, 1.0000000000000004, -1.0000000000000002, 1.0},
       6,
       {2, 5, 1, 4, 3, 0}},
      {"a wide range hides ulps from the packed sort",
       {1e300, 1.0000000000000007, 1.0000000000000002, 1e-300, 1.0, -1.0000000000000002, 1.0},
       7,
       {3, 4, 6, 2, 5, 1, 0}},
      {"subnormals above zero", {5e-324, 0.0, -1e-310, 1e-300}, 4, {1, 0, 2, 3}},
  };
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(h_smallest_abs(vector_of(c.r), c.h), c.expected) << c.name;
    EXPECT_EQ(h_smallest_abs(vector_of(c.r), c.h), stable_sorted_prefix(c.r, c.h)) << c.name;
  }
}

TEST(HSmallestAbs, AgreesWithAStableSortOnManyTies) {
  // Few distinct magnitudes, both signs, NaNs: every selection boundary falls
  // inside a run of ties.
  std::mt19937_64 generator(7);
  std::uniform_int_distribution<int> pick(0, 9);
  const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, kInf, -kInf, kNaN, -kNaN};
  morlith::regression::lts::HSmallestAbs reused;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> r(static_cast<std::size_t>(1 + trial % 37));
    for (double& v : r) v = values[pick(generator)];
    for (const std::uint64_t h : {std::uint64_t{1}, std::uint64_t{r.size() / 2}, std::uint64_t{r.size()}}) {
      const auto expected = stable_sorted_prefix(r, h);
      ASSERT_EQ(h_smallest_abs(vector_of(r), h), expected) << "trial " << trial << " h " << h;
      ASSERT_EQ(reused.select(vector_of(r), h), expected) << "trial " << trial << " h " << h;
    }
  }
}

TEST(HSmallestAbs, AgreesWithAStableSortOnLargeSamples) {
  // Magnitudes over many binades with repeated values, so the selection runs
  // through every digit of the keys and meets ties at its boundary.
  std::mt19937_64 generator(3);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> binade(-30, 30);
  morlith::regression::lts::HSmallestAbs reused;
  for (const std::size_t n : {std::size_t{500}, std::size_t{4001}}) {
    std::vector<double> r(n);
    for (double& v : r) v = std::ldexp(normal(generator), binade(generator));
    for (std::size_t i = 0; i < n; i += 7) r[i] = -r[(i * 31) % n];
    for (const std::uint64_t h : {std::uint64_t{1}, std::uint64_t{n / 3}, std::uint64_t{n / 2 + 1}, std::uint64_t{n - 1}}) {
      ASSERT_EQ(reused.select(vector_of(r), h), stable_sorted_prefix(r, h)) << "n " << n << " h " << h;
    }
  }
  // One exact zero and 2000 values within a few hundred ulps of 1 (with
  // repeats): the kept keys look alike in every leading bit.
  std::vector<double> crowded(2001);
  std::uniform_int_distribution<int> ulps(0, 300);
  for (double& v : crowded) v = (ulps(generator) % 2 ? -1.0 : 1.0) * (1.0 + ulps(generator) * 0x1p-52);
  crowded[1000] = 0.0;
  ASSERT_EQ(reused.select(vector_of(crowded), 1500), stable_sorted_prefix(crowded, 1500));
}

// ---------------------------------------------------- criterion and step ----

// Six rows on y = 1 + 2x and two far off it.
struct Line {
  Eigen::MatrixXd x{8, 2};
  Eigen::VectorXd y{8};
  Line() {
    const double t[] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 8; ++i) {
      x(i, 0) = 1.0;
      x(i, 1) = t[i];
      y[i] = 1.0 + 2.0 * t[i];
    }
    y[2] += 40.0;
    y[6] -= 30.0;
  }
};

TEST(TrimmedSquares, CriterionSumsTheHSmallestSquares) {
  const Line line;
  TrimmedSquares trimmed(line.x, line.y, 6);
  // At β = (1, 2) the six clean rows fit exactly.
  EXPECT_EQ(trimmed.criterion(Eigen::Vector2d(1.0, 2.0)), 0.0);
  // At β = (0, 2) every residual is 1 except 41 and −29: six ones are kept.
  EXPECT_EQ(trimmed.criterion(Eigen::Vector2d(0.0, 2.0)), 6.0);
  // h = n sums every square.
  TrimmedSquares all(line.x, line.y, 8);
  EXPECT_EQ(all.criterion(Eigen::Vector2d(0.0, 2.0)), 6.0 + 41.0 * 41.0 + 29.0 * 29.0);
}

TEST(TrimmedSquares, StepRefitsTheKeptRows) {
  const Line line;
  TrimmedSquares trimmed(line.x, line.y, 6);
  // From β = (0, 2) the two outliers have the largest residuals: the refit on
  // the other six rows is the clean line.
  const auto next = trimmed.step(Eigen::Vector2d(0.0, 2.0));
  ASSERT_TRUE(next);
  EXPECT_NEAR((*next)[0], 1.0, 1e-13);
  EXPECT_NEAR((*next)[1], 2.0, 1e-13);
}

TEST(TrimmedSquares, StepsNeverRaiseTheCriterion) {
  // The C-step property (Rousseeuw and Van Driessen), on noisy data with a
  // block of leverage outliers and a start far from every good fit.
  std::mt19937_64 generator(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  Eigen::MatrixXd x(40, 3);
  Eigen::VectorXd y(40);
  for (int i = 0; i < 40; ++i) {
    x.row(i) << 1.0, noise(generator), noise(generator);
    y[i] = 2.0 - x(i, 1) + 0.5 * x(i, 2) + 0.3 * noise(generator);
    if (i % 4 == 0) {
      x(i, 1) += 8.0;
      y[i] += 25.0;
    }
  }
  TrimmedSquares trimmed(x, y, 22);
  Eigen::VectorXd beta = Eigen::Vector3d(30.0, 5.0, -4.0);
  double previous = trimmed.criterion(beta);
  for (int k = 0; k < 10; ++k) {
    auto stepped = trimmed.step(beta);
    ASSERT_TRUE(stepped);
    beta = *stepped;
    const double current = trimmed.criterion(beta);
    EXPECT_LE(current, previous * (1.0 + 1e-12)) << "step " << k;
    previous = current;
  }
}

TEST(TrimmedSquares, StepOnRankDeficientRowsFails) {
  // The two smallest residuals are both at x = 0: a line cannot be fitted.
  Eigen::MatrixXd x(4, 2);
  x << 1, 0, 1, 0, 1, 1, 1, 2;
  const Eigen::Vector4d y(0.0, 0.0, 10.0, 20.0);
  TrimmedSquares trimmed(x, y, 2);
  const auto step = trimmed.step(Eigen::Vector2d(0.0, 0.0));
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind(), ErrorKind::SingularMatrix);
}

}  // namespace

namespace {

using morlith::regression::Lts;
using morlith::regression::LtsFit;

// A clean plane with a quarter of the rows moved far off, in y and in x.
struct Contaminated {
  Eigen::MatrixXd x{60, 3};
  Eigen::VectorXd y{60};
  Contaminated() {
    std::mt19937_64 generator(21);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int i = 0; i < 60; ++i) {
      x.row(i) << 1.0, noise(generator), noise(generator);
      y[i] = 1.0 + 2.0 * x(i, 1) - x(i, 2) + 0.1 * noise(generator);
      if (i % 4 == 1) {
        x(i, 2) += 6.0;
        y[i] += 30.0;
      }
    }
  }
};

void expect_same(const LtsFit& a, const LtsFit& b) {
  EXPECT_EQ(a.subset, b.subset);
  EXPECT_EQ(a.coefficients, b.coefficients);
  EXPECT_EQ(a.residuals, b.residuals);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.objective, b.objective);
  EXPECT_EQ(a.coverage, b.coverage);
  EXPECT_EQ(a.breakdown_point, b.breakdown_point);
}

TEST(Lts, FitIsFitFromSeedWithTheStoredSeed) {
  const Contaminated data;
  // A short search, so that the seed decides which local optimum is found.
  const Lts settings{std::nullopt, 2, 99, 1e-8, 1};
  const auto stored = settings.fit(data.x, data.y);
  const auto explicit_seed = settings.fit_from_seed(data.x, data.y, 99);
  ASSERT_TRUE(stored && explicit_seed);
  expect_same(*stored, *explicit_seed);
  bool some_seed_differs = false;
  for (std::uint64_t seed = 0; seed < 10 && !some_seed_differs; ++seed) {
    const auto other = settings.fit_from_seed(data.x, data.y, seed);
    ASSERT_TRUE(other);
    some_seed_differs = other->coefficients != stored->coefficients;
  }
  EXPECT_TRUE(some_seed_differs);
}

TEST(Lts, AnInterruptEndsTheSearch) {
  const Contaminated data;
  morlith_core::InterruptSource source([](void*) { return true; }, nullptr);
  const auto fit = Lts{std::nullopt, 1000000000, 1, 1e-8, 100}.fit(data.x, data.y, morlith_core::Interrupt(source));
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().kind(), ErrorKind::Interrupted);
}

}  // namespace
