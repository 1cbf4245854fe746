#include "morlith_core/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "interrupt_fixture.hpp"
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

// Samples longer than the range that nth_element selects in directly, so that
// the sampled passes run: distinct values, few distinct values (a pass that
// parts nothing is followed by one around a single key), one value, special
// values in both signs, and sorted input of either direction.
std::vector<std::vector<double>> long_samples() {
  constexpr std::size_t n = 200003;
  std::vector<std::vector<double>> samples(6);
  std::uint64_t state = 29;
  const double specials[] = {-0.0, 0.0, std::nan(""), -std::nan(""), std::numeric_limits<double>::infinity(), 5e-324};
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double spread = static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
    samples[0].push_back(spread);
    samples[1].push_back(static_cast<double>((state >> 20) % 3));
    samples[2].push_back(2.5);
    samples[3].push_back(i % 4 == 0 ? specials[(state >> 7) % std::size(specials)] : spread);
    samples[4].push_back(static_cast<double>(i));
    samples[5].push_back(-static_cast<double>(i) * 1e-300);
  }
  return samples;
}

TEST(Selection, LongSamplesAgreeWithAFullSort) {
  for (const auto& sample : long_samples()) {
    std::vector<double> sorted = sample;
    std::sort(sorted.begin(), sorted.end(), total_less);
    const std::size_t n = sample.size();
    for (const std::size_t k : {std::size_t{0}, std::size_t{17}, n / 3, n / 2, n - 40000, n - 1}) {
      std::vector<double> values = sample;
      const double selected = morlith_core::select_nth(values, k);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(selected), std::bit_cast<std::uint64_t>(sorted[k])) << k;
      // nth_element's contract, which the median's lower middle relies on.
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(i < k ? total_less(selected, values[i]) : total_less(values[i], selected)) << k << " " << i;
      }
    }
    // An even count, whose lower middle is read after the selection.
    std::vector<double> head(sample.begin(), sample.end() - 1);
    std::vector<double> sorted_head = head;
    std::sort(sorted_head.begin(), sorted_head.end(), total_less);
    const std::size_t m = head.size();
    const double expected = (sorted_head[m / 2 - 1] + sorted_head[m / 2]) * 0.5;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(median_in_place(head)), std::bit_cast<std::uint64_t>(expected));
  }
}

TEST(Interrupt, SortsAndSelectionsStopAtTheFirstPoll) {
  // Long enough that the first poll comes inside the first pass. Each call
  // says whether it ended interrupted.
  using morlith_core::Interrupt;
  const std::function<bool(std::vector<double>&, Interrupt)> calls[] = {
      [](std::vector<double>& v, Interrupt interrupt) { return !morlith_core::sort_total_order(v, interrupt); },
      [](std::vector<double>& v, Interrupt interrupt) {
        const auto nth = morlith_core::select_nth(v, v.size() / 3, interrupt);
        return !nth && nth.error().kind() == morlith_core::ErrorKind::Interrupted;
      },
      [](std::vector<double>& v, Interrupt interrupt) {
        const auto median = median_in_place(v, interrupt);
        return !median && median.error().kind() == morlith_core::ErrorKind::Interrupted;
      },
  };
  std::vector<double> sample;
  for (int i = 0; i < (1 << 19); ++i) sample.push_back(std::sin(i * 0.7) * 3.0 + i % 5);
  for (const auto& call : calls) {
    std::vector<double> values = sample;
    test_fixture::StopAtFirstPoll stop;
    EXPECT_TRUE(call(values, stop.token()));
    EXPECT_EQ(stop.polls(), 1);
  }
}

}  // namespace
