// FAST-MCD pieces that Python cannot reach: the h-smallest selection with
// its tie and NaN rules, the prefix of a shuffled row list, and the fit's
// answer to an interrupt.
//
// The selection is checked against its definition: a stable sort of the row
// indices in IEEE total order (std::stable_sort with std::bit_cast keys),
// the first h kept and sorted. The shuffle prefix is checked against the
// generator's own whole-list shuffle.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "interrupt_fixture.hpp"
#include "morlith/multivariate/h_smallest.hpp"
#include "morlith/multivariate/mcd.hpp"
#include "morlith/multivariate/shuffle_prefix.hpp"
#include "morlith/util/substream.hpp"

namespace {

namespace mcd = morlith::multivariate::mcd;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNegNaN = std::copysign(kNaN, -1.0);
const double kInf = std::numeric_limits<double>::infinity();

// The definition: stable sort by total order, keep min(h, n), sort ascending.
std::vector<std::uint64_t> by_stable_sort(const std::vector<double>& d, std::uint64_t h) {
  auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
  };
  std::vector<std::uint64_t> order(d.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return key(d[a]) < key(d[b]); });
  order.resize(std::min<std::size_t>(h, d.size()));
  std::sort(order.begin(), order.end());
  return order;
}

struct SelectionCase {
  const char* what;
  std::vector<double> d;
  std::uint64_t h;
  std::vector<std::uint64_t> expected;
};

class HSmallestTable : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(HSmallestTable, KeepsTheRowsAStableTotalOrderSortKeeps) {
  const SelectionCase& c = GetParam();
  EXPECT_EQ(mcd::h_smallest(c.d, c.h), c.expected) << c.what;
  EXPECT_EQ(by_stable_sort(c.d, c.h), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HSmallestTable,
    ::testing::Values(
        SelectionCase{"distinct", {5.0, 1.0, 4.0, 2.0, 3.0}, 2, {1, 3}},
        SelectionCase{"ties at the cut go to the lowest rows", {2.0, 1.0, 2.0, 2.0, 0.5, 2.0}, 4, {0, 1, 2, 4}},
        SelectionCase{"all tied", {7.0, 7.0, 7.0, 7.0}, 3, {0, 1, 2}},
        SelectionCase{"negative zero before positive zero", {0.0, -0.0, 0.0, -0.0}, 2, {1, 3}},
        SelectionCase{"NaN without sign bit last, with it first", {kNaN, 1.0, kNegNaN, -kInf, kInf}, 3, {1, 2, 3}},
        SelectionCase{"positive NaN only when nothing else is left", {kNaN, 1.0, kNaN}, 2, {0, 1}},
        SelectionCase{"h = n keeps every row", {3.0, kNaN, 1.0}, 3, {0, 1, 2}},
        SelectionCase{"h > n keeps every row", {3.0, 1.0}, 5, {0, 1}},
        SelectionCase{"h = 0 keeps none", {3.0, 1.0}, 0, {}},
        SelectionCase{"empty", {}, 2, {}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return "case" + std::to_string(info.index); });

TEST(HSmallest, AgreesWithTheStableSortOnHeavilyTiedSamples) {
  std::mt19937_64 rng(12345);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t n = 1 + rng() % 200;
    std::vector<double> d(n);
    // Few distinct values, so that the cut nearly always falls inside a tie.
    for (double& v : d) {
      const auto pick = rng() % 7;
      v = pick == 0 ? kNaN : pick == 1 ? kNegNaN : pick == 2 ? -0.0 : static_cast<double>(pick % 3);
    }
    const std::uint64_t h = rng() % (n + 2);
    ASSERT_EQ(mcd::h_smallest(d, h), by_stable_sort(d, h)) << "trial " << trial;
  }
}

// Large inputs in orders and distributions that put the cut inside long
// ties, in a crowded histogram bucket, or far from where the rows begin.
TEST(HSmallest, AgreesWithTheStableSortOnLargeInputs) {
  constexpr std::size_t n = 40'000;
  std::mt19937_64 rng(777);
  std::normal_distribution<double> normal;
  std::vector<double> random(n), few_values(n), ascending(n), descending(n), blocks(n), nan_half(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = normal(rng);
    random[i] = v * v;
    few_values[i] = static_cast<double>(rng() % 3);
    ascending[i] = static_cast<double>(i);
    descending[i] = static_cast<double>(n - i);
    // Small values in the first rows only: a sample of the whole range and
    // the order of the rows disagree.
    blocks[i] = i < n / 8 ? static_cast<double>(i % 97) : 1e6 + static_cast<double>(i % 89);
    nan_half[i] = i % 2 == 0 ? kNaN : (i % 3 == 0 ? kNegNaN : v);
  }
  const std::vector<std::pair<const char*, const std::vector<double>*>> inputs{
      {"random", &random},         {"three values", &few_values}, {"ascending", &ascending},
      {"descending", &descending}, {"blocks", &blocks},           {"NaN in half the rows", &nan_half}};
  for (const auto& [what, d] : inputs) {
    for (const std::uint64_t h : {std::uint64_t{1}, std::uint64_t{4'000}, std::uint64_t{20'003}, std::uint64_t{39'999}}) {
      ASSERT_EQ(mcd::h_smallest(*d, h), by_stable_sort(*d, h)) << what << ", h " << h;
    }
  }
}

TEST(ShufflePrefix, IsTheHeadOfTheGeneratorsWholeShuffle) {
  // Lengths around the powers of two (where below() starts rejecting half of
  // its draws) and past several refills of the four-block buffer; prefixes
  // that end inside a buffer, at a power of two, and at the end of the list.
  for (const std::uint64_t n : {0, 1, 2, 3, 7, 64, 65, 1000, 5000}) {
    for (const std::size_t count : {0, 1, 3, 11, 100, 999, 1000, 5000}) {
      for (const std::uint64_t stream : {0, 1, 2, 17, 499}) {
        for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{298671853}, ~std::uint64_t{0}}) {
          std::vector<std::uint64_t> whole(n);
          std::iota(whole.begin(), whole.end(), std::uint64_t{0});
          morlith::util::substream(seed, stream).shuffle(std::span<std::uint64_t>(whole));
          const std::vector<std::uint64_t> rows(whole.begin(),
                                                whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, n)));
          const std::uint64_t stream_seed = morlith::util::stream_seed(seed, stream);
          std::vector<std::uint64_t> head;
          morlith::multivariate::internal::shuffle_prefix(stream_seed, n, count, head);
          ASSERT_EQ(head, rows) << "n " << n << ", count " << count << ", stream " << stream << ", seed " << seed;
          // Noting the draws changes nothing, and they make the whole list.
          std::vector<std::uint64_t> draws;
          morlith::multivariate::internal::shuffle_prefix(stream_seed, n, count, head, &draws);
          ASSERT_EQ(head, rows) << "n " << n << ", count " << count << ", stream " << stream << ", seed " << seed;
          std::vector<std::uint64_t> from_draws;
          morlith::multivariate::internal::shuffle_from_draws(draws, from_draws);
          ASSERT_EQ(from_draws, whole) << "n " << n << ", count " << count << ", stream " << stream << ", seed " << seed;
        }
      }
    }
  }
}

TEST(ShuffleWhole, IsTheGeneratorsWholeShuffle) {
  for (const std::uint64_t n : {0, 1, 2, 3, 7, 64, 65, 1000, 5000}) {
    for (const std::uint64_t stream : {0, 1, 17, 499}) {
      for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{298671853}, ~std::uint64_t{0}}) {
        std::vector<std::uint64_t> rows(n);
        std::iota(rows.begin(), rows.end(), std::uint64_t{0});
        morlith::util::substream(seed, stream).shuffle(std::span<std::uint64_t>(rows));
        std::vector<std::uint64_t> whole;
        morlith::multivariate::internal::shuffle_whole(morlith::util::stream_seed(seed, stream), n, whole);
        ASSERT_EQ(whole, rows) << "n " << n << ", stream " << stream << ", seed " << seed;
      }
    }
  }
}

TEST(McdFit, StopsWithInterruptedWhenAsked) {
  Eigen::MatrixXd x(200, 3);
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    for (Eigen::Index j = 0; j < x.cols(); ++j) x(i, j) = std::sin(static_cast<double>(i * (j + 3)));
  }
  test_fixture::StopAtFirstPoll stop;
  const mcd::Mcd settings{std::nullopt, 1'000'000'000, 0.975, 1, 1e-8, 100, true};
  const auto fit = settings.fit(x, stop.token());
  ASSERT_FALSE(fit.has_value());
  EXPECT_EQ(fit.error().kind(), morlith_core::ErrorKind::Interrupted);
  EXPECT_EQ(stop.polls(), 1);
  // Without a token the same settings run to the end.
  const mcd::Mcd short_settings{std::nullopt, 20, 0.975, 1, 1e-8, 100, true};
  EXPECT_TRUE(short_settings.fit(x).has_value());
}

}  // namespace
