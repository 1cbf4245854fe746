#pragma once
// ChaCha: the random generator of the resampling estimators.
//
// The ChaCha block function (Bernstein 2008; the IETF form in RFC 8439) maps
// a 16-word state
//
//   c0 c1 c2 c3      the constants "expand 32-byte k"
//   k0 k1 k2 k3      the 256-bit key
//   k4 k5 k6 k7
//   b0 b1 n0 n1      a 64-bit block counter and a 64-bit stream (nonce)
//
// to 16 output words: `rounds` rounds of quarter-rounds (a = a + b; d ^= a;
// d <<<= 16; c = c + d; b ^= c; b <<<= 12; a = a + b; d ^= a; d <<<= 8;
// c = c + d; b ^= c; b <<<= 7), alternately down the columns and along the
// diagonals, then the input added word by word. ChaCha20 (20 rounds) is the
// cipher of RFC 8439; the generator runs 8: statistically indistinguishable
// from random for sampling, at 2.5 times the speed.
//
// ChaCha8 seeds from one 64-bit value: the key is four SplitMix64 outputs
// started from that value (low word first), the counter and the stream 0.
// It then hands out the 16 words of each block in order, block after block;
// next_u64 joins two consecutive words, the first one low.
//
// Draws built on it, all exact (no bias) and fixed for a given seed:
//   below(bound)                 a uniform integer in 0 … bound − 1: the next
//                                64-bit output masked to the bits of
//                                bound − 1, redrawn while it is ≥ bound (at
//                                most half of the draws are rejected). A bound
//                                of 1 gives 0 and draws nothing; 0 is a bug.
//   distinct_indices(m, out)     out.size() = k distinct indices of 0 … m − 1
//                                in the order drawn (not sorted): the first k
//                                steps of a Fisher–Yates pass over 0 … m − 1,
//                                step i exchanging position i with
//                                i + below(m − i). k ≤ m is the caller's
//                                invariant. Small k keep only the exchanged
//                                positions, so the cost is O(k²), not O(m);
//                                the indices are the same either way.
//   shuffle(values)              the whole list permuted by a Fisher–Yates
//                                pass from the front: for i = 0 … n − 1,
//                                exchange position i with below(i + 1).
//
// A generator is a small value (about 200 bytes) with no heap storage; copy
// it to replay its draws. It is not shareable between threads while drawing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace morlith::util {

using ChaChaState = std::array<std::uint32_t, 16>;

// The block function: `rounds` rounds (even) of `input`, plus `input`.
ChaChaState chacha_block(const ChaChaState& input, int rounds);

// The first block's input for a seed, as ChaCha8 seeds: the constants, the
// key from SplitMix64, the counter and the stream 0. For a generator that
// computes the same stream its own way.
ChaChaState chacha_seed_state(std::uint64_t seed);

class ChaCha8 final {
 public:
  static constexpr int kRounds = 8;

  explicit ChaCha8(std::uint64_t seed);

  std::uint32_t next_u32();
  std::uint64_t next_u64();

  std::uint64_t below(std::uint64_t bound);

  void distinct_indices(std::size_t m, std::span<std::size_t> out);
  std::vector<std::size_t> distinct_indices(std::size_t m, std::size_t k);

  template <class T>
  void shuffle(std::span<T> values) {
    for (std::size_t i = 1; i < values.size(); ++i) {
      const auto j = static_cast<std::size_t>(below(i + 1));
      std::swap(values[i], values[j]);
    }
  }

 private:
  void refill();

  ChaChaState input_{};   // the block counter advances in words 12 and 13
  ChaChaState output_{};  // the current block's words
  std::size_t next_word_ = 16;  // index into output_; 16 means spent
};

}  // namespace morlith::util
