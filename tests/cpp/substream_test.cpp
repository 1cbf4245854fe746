#include "morlith/util/substream.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using morlith::util::stream_seed;

TEST(Substream, MixedSeedsOfTheListedStreams) {
  const struct {
    std::uint64_t seed, stream, mixed;
  } cases[] = {
      {0, 0, 0},
      {0, 1, 0xe220a8397b1dcdaf},
      {4200029933, 0, 0x36e797a51c3d44a4},
      {4200029933, 1, 0xe0a99cefc4b2752e},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_seed(c.seed, c.stream), c.mixed) << c.seed << " " << c.stream;
  static_assert(stream_seed(0, 1) == 0xe220a8397b1dcdaf);
}

// With seed 0 the streams are the SplitMix64 sequence from state 0 (Vigna's
// splitmix64.c: first outputs e220a8397b1dcdaf, 6e789e6aa1b965f4,
// 06c45d188009454f); the stream enters by exclusive or, not addition.
TEST(Substream, SeedZeroIsSplitMix64AndTheStreamEntersByXor) {
  EXPECT_EQ(stream_seed(0, 2), 0x6e789e6aa1b965f4u);
  EXPECT_EQ(stream_seed(0, 3), 0x06c45d188009454fu);
  const std::uint64_t gamma = 0x9e3779b97f4a7c15;
  const std::uint64_t seed = 0xfff0;
  EXPECT_EQ(stream_seed(seed, 5), stream_seed(seed ^ (5 * gamma), 0));
  EXPECT_NE(stream_seed(seed, 5), stream_seed(seed + 5 * gamma, 0));
  EXPECT_EQ(morlith::util::substream(seed, 5).next_u64(), morlith::util::ChaCha8(stream_seed(seed, 5)).next_u64());
}

}  // namespace
