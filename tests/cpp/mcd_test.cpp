// FAST-MCD pieces that Python cannot reach: the h-smallest selection with
// its tie and NaN rules, and the C-step storage.
//
// The selection is checked against its definition: a stable sort of the row
// indices in IEEE total order (std::stable_sort with std::bit_cast keys),
// the first h kept and sorted.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "morlith/multivariate/h_smallest.hpp"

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

}  // namespace
