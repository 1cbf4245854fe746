/*
 * Produces reproducible pseudo-random numbers from a 64-bit seed with the ChaCha block function.
 * chacha_seed_state expands the seed through splitmix64 into the eight key words 4 to 11 and
 * leaves the counter and stream words at zero. ChaCha8 serves 32-bit words out of one buffered
 * block; when that block is used up, it computes the next one and advances the 64-bit counter in
 * words 12 and 13. Wider draws, bounded draws and distinct index samples are all built on
 * next_u32, so one seed always yields one fixed sequence.
 */
#include "morlith/util/chacha.hpp"

#include <algorithm>
#include <bit>

#include "morlith_core/fatal.hpp"

namespace morlith::util {
namespace {

void quarter_round(ChaChaState& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

std::uint64_t splitmix64_next(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// Up to this many draws the exchanged positions are kept in a list and
// searched linearly; beyond it a full table of m positions is cheaper.
constexpr std::size_t kSparseDraws = 64;

}  // namespace

ChaChaState chacha_block(const ChaChaState& input, int rounds) {
  ChaChaState x = input;
  // Each iteration performs two rounds, a column round followed by a diagonal round.
  for (int round = 0; round < rounds; round += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += input[i];
  return x;
}

ChaChaState chacha_seed_state(std::uint64_t seed) {
  ChaChaState input{};  // words 12 to 15 (counter and stream) start at 0
  input[0] = 0x61707865;  // "expa"
  input[1] = 0x3320646e;  // "nd 3"
  input[2] = 0x79622d32;  // "2-by"
  input[3] = 0x6b206574;  // "te k"
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t word = splitmix64_next(state);
    input[4 + 2 * i] = static_cast<std::uint32_t>(word);
    input[5 + 2 * i] = static_cast<std::uint32_t>(word >> 32);
  }
  return input;
}

ChaCha8::ChaCha8(std::uint64_t seed) : input_(chacha_seed_state(seed)) {}

void ChaCha8::refill() {
  output_ = chacha_block(input_, kRounds);
  // Words 12 and 13 form a 64-bit block counter, and a wrap of word 12 carries into word 13.
  if (++input_[12] == 0) ++input_[13];
  next_word_ = 0;
}

std::uint32_t ChaCha8::next_u32() {
  if (next_word_ == output_.size()) refill();
  return output_[next_word_++];
}

std::uint64_t ChaCha8::next_u64() {
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  // The first word drawn becomes the low half.
  return low | (high << 32);
}

std::uint64_t ChaCha8::below(std::uint64_t bound) {
  if (bound == 0) morlith_core::fatal("ChaCha8::below: empty range");
  if (bound == 1) return 0;
  // The mask covers the bits of bound − 1, and draws at or above bound are retried rather than
  // reduced, so every value stays equally likely. For bound 10, the value 9 has 60 leading zeros,
  // so the mask is 15 and draws 10 to 15 are retried.
  const std::uint64_t mask = ~std::uint64_t{0} >> std::countl_zero(bound - 1);
  for (;;) {
    const std::uint64_t candidate = next_u64() & mask;
    if (candidate < bound) return candidate;
  }
}

// This is a partial Fisher–Yates shuffle of 0..m−1. Step i swaps position i with a uniform
// position j in i..m−1 and emits the value that lands at i, so the k outputs are distinct.
void ChaCha8::distinct_indices(std::size_t m, std::span<std::size_t> out) {
  const std::size_t k = out.size();
  if (k > m) morlith_core::fatal("ChaCha8::distinct_indices: more indices than the range holds");
  if (k <= kSparseDraws) {
    // Only the positions a swap has touched differ from the identity: keep
    // those as (position, value) pairs.
    std::array<std::pair<std::size_t, std::size_t>, kSparseDraws> moved{};  // one entry per step at most
    std::size_t n_moved = 0;
    const auto value_at = [&](std::size_t position) {
      for (std::size_t t = 0; t < n_moved; ++t) {
        if (moved[t].first == position) return moved[t].second;
      }
      return position;
    };
    const auto store = [&](std::size_t position, std::size_t value) {
      for (std::size_t t = 0; t < n_moved; ++t) {
        if (moved[t].first == position) {
          moved[t].second = value;
          return;
        }
      }
      moved[n_moved++] = {position, value};
    };
    for (std::size_t i = 0; i < k; ++i) {
      // For m 5 and k 2, j 3 gives out[0] = 3 and records position 3 as holding 0; if j is 3
      // again, out[1] = 0.
      const std::size_t j = i + static_cast<std::size_t>(below(m - i));
      const std::size_t drawn = value_at(j);
      store(j, value_at(i));
      out[i] = drawn;  // position i is never read again
    }
    return;
  }
  // Beyond kSparseDraws draws the identity is built in full, costing memory and time proportional
  // to m.
  std::vector<std::size_t> positions(m);
  for (std::size_t i = 0; i < m; ++i) positions[i] = i;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t j = i + static_cast<std::size_t>(below(m - i));
    std::swap(positions[i], positions[j]);
    out[i] = positions[i];
  }
}

std::vector<std::size_t> ChaCha8::distinct_indices(std::size_t m, std::size_t k) {
  std::vector<std::size_t> out(k);
  distinct_indices(m, out);
  return out;
}

}  // namespace morlith::util
