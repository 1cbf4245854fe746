#include "morlith/multivariate/shuffle_prefix.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace morlith::multivariate::internal {

namespace {

constexpr std::size_t kLanes = 4;  // blocks computed together
constexpr std::size_t kWords = 16;
constexpr int kRounds = 8;

// Word w of the four blocks side by side, one vector register (a GCC and
// Clang vector type: SSE2 on x86-64, NEON on ARM). Sixteen of them fill the
// sixteen registers of SSE2; wider vectors only spill.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
static_assert(sizeof(Lanes) == kLanes * sizeof(std::uint32_t));

std::uint64_t splitmix64_next(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// v = (v ^ w) rotated left by Shift.
template <int Shift>
void xor_rotate(Lanes& v, const Lanes& w) {
  v ^= w;
  v = (v << Shift) | (v >> (32 - Shift));
}

void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b;
  xor_rotate<16>(d, a);
  c += d;
  xor_rotate<12>(b, c);
  a += b;
  xor_rotate<8>(d, a);
  c += d;
  xor_rotate<7>(b, c);
}

// The ChaCha8 stream of one seed, computed four blocks at a time.
class Stream final {
 public:
  explicit Stream(std::uint64_t seed) {
    constexpr std::array<std::uint32_t, 4> kConstants{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (std::size_t i = 0; i < 4; ++i) input_[i] = kConstants[i];
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint64_t word = splitmix64_next(state);
      input_[4 + 2 * i] = static_cast<std::uint32_t>(word);
      input_[5 + 2 * i] = static_cast<std::uint32_t>(word >> 32);
    }
  }

  std::uint64_t below(std::uint64_t bound) {
    if (bound <= 1) return 0;  // draws nothing, as the generator's below(1)
    const std::uint64_t mask = ~std::uint64_t{0} >> std::countl_zero(bound - 1);
    for (;;) {
      const std::uint64_t low = next_u32();
      const std::uint64_t candidate = (low | (std::uint64_t{next_u32()} << 32)) & mask;
      if (candidate < bound) return candidate;
    }
  }

 private:
  std::uint32_t next_u32() {
    if (next_ == words_.size()) refill();
    return words_[next_++];
  }

  void refill() {
    std::array<Lanes, kWords> x;
    for (std::size_t w = 0; w < kWords; ++w) x[w] = Lanes{} + input_[w];
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::uint64_t block = counter_ + l;
      x[12][l] = static_cast<std::uint32_t>(block);
      x[13][l] = static_cast<std::uint32_t>(block >> 32);
    }
    const std::array<Lanes, kWords> start = x;
    for (int round = 0; round < kRounds; round += 2) {
      quarter_round(x[0], x[4], x[8], x[12]);
      quarter_round(x[1], x[5], x[9], x[13]);
      quarter_round(x[2], x[6], x[10], x[14]);
      quarter_round(x[3], x[7], x[11], x[15]);
      quarter_round(x[0], x[5], x[10], x[15]);
      quarter_round(x[1], x[6], x[11], x[12]);
      quarter_round(x[2], x[7], x[8], x[13]);
      quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (std::size_t w = 0; w < kWords; ++w) x[w] += start[w];
    for (std::size_t l = 0; l < kLanes; ++l) {
      for (std::size_t w = 0; w < kWords; ++w) words_[l * kWords + w] = x[w][l];
    }
    counter_ += kLanes;
    next_ = 0;
  }

  std::array<std::uint32_t, kWords> input_{};  // words 12 to 15 (counter, stream) start at 0
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, kLanes * kWords> words_{};
  std::size_t next_ = kLanes * kWords;
};

}  // namespace

void shuffle_prefix(std::uint64_t stream_seed, std::uint64_t n, std::size_t count, std::vector<std::uint64_t>& out) {
  Stream stream(stream_seed);
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, n)));
  const std::uint64_t head = out.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t j = stream.below(i + 1);
    if (i < head) {
      // Inside the prefix: the ordinary exchange, row i entering at i.
      out[static_cast<std::size_t>(i)] = out[static_cast<std::size_t>(j)];
      out[static_cast<std::size_t>(j)] = i;
    } else if (j < head) {
      out[static_cast<std::size_t>(j)] = i;
    }
  }
}

}  // namespace morlith::multivariate::internal
