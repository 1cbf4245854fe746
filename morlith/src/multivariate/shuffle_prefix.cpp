#include "morlith/multivariate/shuffle_prefix.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <span>

#include "morlith/util/chacha.hpp"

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
  explicit Stream(std::uint64_t seed) : input_(util::chacha_seed_state(seed)) {}

  std::uint64_t below(std::uint64_t bound) {
    if (bound <= 1) return 0;  // draws nothing, as the generator's below(1)
    const std::uint64_t mask = ~std::uint64_t{0} >> std::countl_zero(bound - 1);
    for (;;) {
      const std::uint64_t candidate = next_u64() & mask;
      if (candidate < bound) return candidate;
    }
  }

  // The 64-bit outputs not drawn yet from the current blocks (computing new
  // ones when none is left), all taken at once: for a caller that runs its
  // own loop over the outputs.
  std::span<const std::uint64_t> take_all() {
    if (next_ == values_.size()) refill();
    const std::span<const std::uint64_t> rest(values_.data() + next_, values_.size() - next_);
    next_ = values_.size();
    return rest;
  }

 private:
  std::uint64_t next_u64() {
    if (next_ == values_.size()) refill();
    return values_[next_++];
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
    // Each block's words in order, two to an output, the first one low.
    for (std::size_t l = 0; l < kLanes; ++l) {
      for (std::size_t w = 0; w < kWords; w += 2) {
        values_[(l * kWords + w) / 2] = std::uint64_t{x[w][l]} | (std::uint64_t{x[w + 1][l]} << 32);
      }
    }
    counter_ += kLanes;
    next_ = 0;
  }

  util::ChaChaState input_;
  std::uint64_t counter_ = 0;
  std::array<std::uint64_t, kLanes * kWords / 2> values_{};
  std::size_t next_ = kLanes * kWords / 2;
};

}  // namespace

void shuffle_prefix(std::uint64_t stream_seed, std::uint64_t n, std::size_t count, std::vector<std::uint64_t>& out) {
  Stream stream(stream_seed);
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, n)));
  const std::uint64_t head = out.size();
  // Inside the prefix: the ordinary exchange, row i entering at i.
  std::uint64_t i = 0;
  for (; i < head; ++i) {
    const auto j = static_cast<std::size_t>(stream.below(i + 1));
    out[static_cast<std::size_t>(i)] = out[j];
    out[j] = i;
  }
  // Beyond it, a draw matters only when it lands in the prefix. Each 64-bit
  // output is a candidate for step i: masked to the bits of i, it is the
  // step's draw when at most i, and is otherwise rejected for a fresh one,
  // exactly as below(i + 1) does; running over the outputs rather than the
  // steps leaves no unpredictable branch.
  i = std::max<std::uint64_t>(i, 1);  // step 0 draws nothing
  // The bits of i: the smallest 2ᵏ − 1 at least i. As i grows by one at a
  // time, or-ing it in keeps the mask up to date.
  std::uint64_t mask = ~std::uint64_t{0} >> std::countl_zero(i);
  while (i < n) {
    for (const std::uint64_t value : stream.take_all()) {
      const std::uint64_t candidate = value & mask;
      const bool accepted = candidate <= i;
      if (accepted && candidate < head) out[static_cast<std::size_t>(candidate)] = i;
      i += static_cast<std::uint64_t>(accepted);
      mask |= i;
      if (i == n) break;
    }
  }
}

}  // namespace morlith::multivariate::internal
