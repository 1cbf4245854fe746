#include "morlith/util/chacha.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

using morlith::util::chacha_block;
using morlith::util::ChaCha8;
using morlith::util::ChaChaState;

constexpr std::uint32_t EXPA = 0x61707865, ND_3 = 0x3320646e, TWO_BY = 0x79622d32, TE_K = 0x6b206574;

// 64 bytes of keystream as 16 little-endian words.
ChaChaState words_of(const std::array<std::uint8_t, 64>& bytes) {
  ChaChaState words{};
  for (std::size_t i = 0; i < 16; ++i) {
    words[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return words;
}

// RFC 8439 §2.3.2: key 00 01 … 1f, block count 1, nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
TEST(ChaChaBlock, Rfc8439Section232At20Rounds) {
  const ChaChaState input = {EXPA,       ND_3,       TWO_BY,     TE_K,       0x03020100, 0x07060504,
                             0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                             0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const ChaChaState expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block(input, 20), expected);
}

// RFC 8439 Appendix A.1, test vectors #1 and #2 (all-zero key and nonce, block
// counters 0 and 1); the eight-round row is the all-zero case of the ChaCha8
// test vectors of draft-strombergson-chacha-test-vectors (TC1, 256-bit key).
TEST(ChaChaBlock, ZeroKeyKeystreams) {
  const struct {
    const char* label;
    int rounds;
    std::uint32_t counter;
    std::array<std::uint8_t, 64> keystream;
  } cases[] = {
      {"RFC 8439 A.1 #1", 20, 0,
       {0x76, 0xb8, 0xe0, 0xad, 0xa0, 0xf1, 0x3d, 0x90, 0x40, 0x5d, 0x6a, 0xe5, 0x53, 0x86, 0xbd, 0x28,
        0xbd, 0xd2, 0x19, 0xb8, 0xa0, 0x8d, 0xed, 0x1a, 0xa8, 0x36, 0xef, 0xcc, 0x8b, 0x77, 0x0d, 0xc7,
        0xda, 0x41, 0x59, 0x7c, 0x51, 0x57, 0x48, 0x8d, 0x77, 0x24, 0xe0, 0x3f, 0xb8, 0xd8, 0x4a, 0x37,
        0x6a, 0x43, 0xb8, 0xf4, 0x15, 0x18, 0xa1, 0x1c, 0xc3, 0x87, 0xb6, 0x69, 0xb2, 0xee, 0x65, 0x86}},
      {"RFC 8439 A.1 #2", 20, 1,
       {0x9f, 0x07, 0xe7, 0xbe, 0x55, 0x51, 0x38, 0x7a, 0x98, 0xba, 0x97, 0x7c, 0x73, 0x2d, 0x08, 0x0d,
        0xcb, 0x0f, 0x29, 0xa0, 0x48, 0xe3, 0x65, 0x69, 0x12, 0xc6, 0x53, 0x3e, 0x32, 0xee, 0x7a, 0xed,
        0x29, 0xb7, 0x21, 0x76, 0x9c, 0xe6, 0x4e, 0x43, 0xd5, 0x71, 0x33, 0xb0, 0x74, 0xd8, 0x39, 0xd5,
        0x31, 0xed, 0x1f, 0x28, 0x51, 0x0a, 0xfb, 0x45, 0xac, 0xe1, 0x0a, 0x1f, 0x4b, 0x79, 0x4d, 0x6f}},
      {"ChaCha8 TC1", 8, 0,
       {0x3e, 0x00, 0xef, 0x2f, 0x89, 0x5f, 0x40, 0xd6, 0x7f, 0x5b, 0xb8, 0xe8, 0x1f, 0x09, 0xa5, 0xa1,
        0x2c, 0x84, 0x0e, 0xc3, 0xce, 0x9a, 0x7f, 0x3b, 0x18, 0x1b, 0xe1, 0x88, 0xef, 0x71, 0x1a, 0x1e,
        0x98, 0x4c, 0xe1, 0x72, 0xb9, 0x21, 0x6f, 0x41, 0x9f, 0x44, 0x53, 0x67, 0x45, 0x6d, 0x56, 0x19,
        0x31, 0x4a, 0x42, 0xa3, 0xda, 0x86, 0xb0, 0x01, 0x38, 0x7b, 0xfd, 0xb8, 0x0e, 0x0c, 0xfe, 0x42}},
  };
  for (const auto& c : cases) {
    ChaChaState input{EXPA, ND_3, TWO_BY, TE_K};
    input[12] = c.counter;
    EXPECT_EQ(chacha_block(input, c.rounds), words_of(c.keystream)) << c.label;
  }
}

// The seeding that every fit's draws rest on: the key is four SplitMix64
// outputs from the seed (low word first), counter and stream start at 0, and
// the words come block after block; next_u64 joins two words, the first low.
TEST(ChaCha8, SeedingAndWordOrder) {
  std::uint64_t state = 12345;
  ChaChaState input{EXPA, ND_3, TWO_BY, TE_K};
  for (std::size_t i = 0; i < 4; ++i) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    input[4 + 2 * i] = static_cast<std::uint32_t>(z);
    input[5 + 2 * i] = static_cast<std::uint32_t>(z >> 32);
  }
  std::vector<std::uint32_t> expected;
  for (std::uint32_t block = 0; block < 3; ++block) {
    input[12] = block;
    const ChaChaState words = chacha_block(input, 8);
    expected.insert(expected.end(), words.begin(), words.end());
  }
  ChaCha8 generator(12345);
  ChaCha8 replay = generator;  // a copy replays the same draws
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(generator.next_u32(), expected[i]) << i;
  for (std::size_t i = 0; i < expected.size() / 2; ++i) {
    ASSERT_EQ(replay.next_u64(), expected[2 * i] | static_cast<std::uint64_t>(expected[2 * i + 1]) << 32) << i;
  }
}

TEST(ChaCha8, BelowIsUniformAndExact) {
  // Chi-square over the bound's classes: 5 degrees of freedom for bound 6,
  // 2 for bound 3 (a bound not a power of two, so rejection is exercised).
  // The limits are the 0.9999 quantiles: 25.74 and 18.42.
  const struct {
    std::uint64_t bound;
    double limit;
  } cases[] = {{6, 25.74}, {3, 18.42}};
  for (const auto& c : cases) {
    ChaCha8 generator(c.bound);
    std::vector<double> counts(c.bound, 0.0);
    const int draws = 60000;
    for (int i = 0; i < draws; ++i) {
      const std::uint64_t v = generator.below(c.bound);
      ASSERT_LT(v, c.bound);
      counts[v] += 1.0;
    }
    const double expected = draws / static_cast<double>(c.bound);
    double chi2 = 0.0;
    for (const double k : counts) chi2 += (k - expected) * (k - expected) / expected;
    EXPECT_LT(chi2, c.limit) << c.bound;
  }
  // Bounds near the top of the range end (at most half of the draws are rejected).
  ChaCha8 generator(7);
  const std::uint64_t top = (std::uint64_t{1} << 63) + 1;
  for (int i = 0; i < 100; ++i) EXPECT_LT(generator.below(top), top);
  EXPECT_LT(generator.below(~std::uint64_t{0}), ~std::uint64_t{0});
}

TEST(ChaCha8, BoundOneDrawsNothing) {
  ChaCha8 generator(99);
  ChaCha8 fresh(99);
  EXPECT_EQ(generator.below(1), 0u);
  EXPECT_EQ(generator.next_u64(), fresh.next_u64());
}

// The first k steps of a Fisher–Yates pass over a full table: the plain
// algorithm, against which the draw (which keeps a table only for large k)
// must agree index for index.
std::vector<std::size_t> reference_draw(ChaCha8 generator, std::size_t m, std::size_t k) {
  std::vector<std::size_t> positions(m);
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < k; ++i) {
    std::swap(positions[i], positions[i + static_cast<std::size_t>(generator.below(m - i))]);
    out.push_back(positions[i]);
  }
  return out;
}

TEST(ChaCha8, DistinctIndicesInDrawOrder) {
  const struct {
    std::size_t m, k;
  } cases[] = {{1, 1}, {5, 0}, {10, 10}, {1000, 3}, {1000, 10}, {70, 64}, {70, 65}, {200, 200}, {100000, 80}};
  for (const auto& c : cases) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      ChaCha8 generator(seed);
      const std::vector<std::size_t> drawn = generator.distinct_indices(c.m, c.k);
      EXPECT_EQ(drawn, reference_draw(ChaCha8(seed), c.m, c.k)) << c.m << " " << c.k << " seed " << seed;
      std::vector<std::size_t> sorted = drawn;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
      if (!sorted.empty()) {
        EXPECT_LT(sorted.back(), c.m);
      }
    }
  }
}

// Every ordered pair of 2 out of 4, and every order of 3 by the shuffle, is
// equally likely: chi-square over 11 and 5 degrees of freedom, 0.9999
// quantiles 37.33 and 25.74.
TEST(ChaCha8, DrawsAndShufflesAreUniformOverOrders) {
  std::map<std::vector<std::size_t>, double> pairs;
  std::map<std::vector<int>, double> orders;
  const int trials = 60000;
  for (int seed = 0; seed < trials; ++seed) {
    ChaCha8 generator(static_cast<std::uint64_t>(seed));
    pairs[generator.distinct_indices(4, 2)] += 1.0;
    std::vector<int> values = {0, 1, 2};
    generator.shuffle(std::span<int>(values));
    orders[values] += 1.0;
  }
  const auto chi2 = [&](const auto& counts, double cells) {
    const double expected = trials / cells;
    double total = 0.0;
    for (const auto& [key, count] : counts) total += (count - expected) * (count - expected) / expected;
    return total;
  };
  EXPECT_EQ(pairs.size(), 12u);
  EXPECT_LT(chi2(pairs, 12.0), 37.33);
  EXPECT_EQ(orders.size(), 6u);
  EXPECT_LT(chi2(orders, 6.0), 25.74);
}

TEST(ChaCha8, ShufflePermutesTheWholeList) {
  ChaCha8 generator(3);
  std::vector<std::size_t> values(1000);
  std::iota(values.begin(), values.end(), std::size_t{0});
  generator.shuffle(std::span<std::size_t>(values));
  std::vector<std::size_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
  EXPECT_NE(sorted, values);
  // Nothing to do for fewer than two values, and nothing is drawn.
  std::vector<double> one = {4.5};
  ChaCha8 untouched(3);
  untouched.shuffle(std::span<double>(one));
  untouched.shuffle(std::span<double>());
  EXPECT_EQ(one[0], 4.5);
  EXPECT_EQ(untouched.next_u64(), ChaCha8(3).next_u64());
}

}  // namespace
