#include "morlith_core/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "morlith_core/fatal.hpp"

namespace {

using morlith_core::median_in_place;
using morlith_core::total_less;

TEST(TotalOrder, RanksSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double ordered[] = {-std::nan(""), -inf, -1.0, -0.0, 0.0, 5e-324, 1.0, inf, std::nan("")};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(total_less(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(total_less(ordered[i + 1], ordered[i])) << i;
  }
}

TEST(Median, OddEvenAndNaNLast) {
  std::vector<double> odd{3.0, 1.0, 2.0};
  EXPECT_EQ(median_in_place(odd), 2.0);
  std::vector<double> even{4.0, 1.0, 3.0, 2.0};
  EXPECT_EQ(median_in_place(even), 2.5);
  std::vector<double> with_nan{std::nan(""), 1.0, 2.0};
  EXPECT_EQ(median_in_place(with_nan), 2.0);
  std::vector<double> empty;
  EXPECT_THROW(median_in_place(empty), morlith_core::FatalError);
}

TEST(TotalOrder, KeysRoundTripAndOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double ordered[] = {-std::nan(""), -inf, -1.0, -5e-324, -0.0, 0.0, 5e-324, 1.0, inf, std::nan("")};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    const std::uint64_t key = morlith_core::total_order_key(ordered[i]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(morlith_core::from_total_order_key(key)), std::bit_cast<std::uint64_t>(ordered[i]));
    if (i > 0) {
      EXPECT_LT(morlith_core::total_order_key(ordered[i - 1]), key) << i;
    }
  }
}

TEST(TotalOrder, RadixSortIsTheComparisonSort) {
  // Sizes on both sides of the switch to the radix passes; NaNs of both signs
  // and several payloads, signed zeros, subnormals, infinities and repeats.
  const double specials[] = {std::nan(""), -std::nan(""), std::nan("7"), -std::nan("9"), -0.0, 0.0, 5e-324,
                             -5e-324, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e-300, 2.5, 2.5};
  for (const std::size_t n : {0, 1, 13, 255, 256, 1000, 5000}) {
    std::vector<double> values;
    std::uint64_t state = n;
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double spread = static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
      values.push_back(i % 3 == 0 ? specials[(state >> 7) % std::size(specials)] : spread * 1e3);
    }
    std::vector<double> expected = values;
    std::stable_sort(expected.begin(), expected.end(), total_less);
    morlith_core::sort_total_order(values);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(expected[i])) << n << " " << i;
    }
  }
}

TEST(TotalOrder, RadixSortOrdersKeysThatShareTheirLeadingBits) {
  // The sort splits keys by their leading bits first and orders each run
  // that shares them apart: here runs of every length, long ones (values in
  // one narrow band, as timestamps or sums near a large offset give) and short
  // ones, of both signs, in scrambled order.
  std::vector<double> values;
  for (int i = 0; i < 3000; ++i) values.push_back(1.0 + std::ldexp(static_cast<double>((i * 7919) % 3000), -52));
  for (int i = 0; i < 300; ++i) values.push_back(-1e9 - std::ldexp(static_cast<double>((i * 31) % 300), -20));
  for (int i = 0; i < 40; ++i) values.push_back(2.0 + std::ldexp(static_cast<double>(i % 7), -51));
  for (int i = 0; i < 500; ++i) values.push_back(std::ldexp(static_cast<double>((i * 13) % 500), -8) - 1.0);
  std::uint64_t state = 17;
  for (std::size_t i = values.size() - 1; i > 0; --i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    std::swap(values[i], values[(state >> 33) % (i + 1)]);
  }
  std::vector<double> expected = values;
  std::stable_sort(expected.begin(), expected.end(), total_less);
  morlith_core::sort_total_order(values);
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(expected[i])) << i;
  }
}

}  // namespace
