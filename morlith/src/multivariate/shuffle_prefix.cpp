#include "morlith/multivariate/shuffle_prefix.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <span>

#include "morlith/util/chacha.hpp"

namespace morlith::multivariate::internal {

namespace {

constexpr std::size_t kWords = 16;
constexpr int kRounds = 8;
constexpr std::size_t kBlocks = 4;  // blocks computed together

// Word w of four blocks side by side, one vector register (a GCC and Clang
// vector type: SSE2 on x86-64, NEON on ARM). Sixteen of them fill the
// sixteen registers; wider vectors only spill, and eight blocks in AVX2
// registers measured no faster on processors that split them in halves.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
using Bytes = std::uint8_t __attribute__((vector_size(16)));

// v = (v ^ w) rotated left by Shift. Rotations by whole bytes are a byte
// shuffle where the processor has one (SSSE3 and later): one instruction in
// place of three.
template <int Shift, bool ByteShuffle>
[[gnu::always_inline]] inline void xor_rotate(Lanes& v, const Lanes& w) {
  v ^= w;
#if defined(__GNUC__) && !defined(__clang__)
  if constexpr (ByteShuffle && Shift == 16) {
    v = reinterpret_cast<Lanes>(__builtin_shuffle(
        reinterpret_cast<Bytes>(v), Bytes{2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13}));
    return;
  }
  if constexpr (ByteShuffle && Shift == 8) {
    v = reinterpret_cast<Lanes>(__builtin_shuffle(
        reinterpret_cast<Bytes>(v), Bytes{3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14}));
    return;
  }
#endif
  v = (v << Shift) | (v >> (32 - Shift));
}

template <bool ByteShuffle>
[[gnu::always_inline]] inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b;
  xor_rotate<16, ByteShuffle>(d, a);
  c += d;
  xor_rotate<12, ByteShuffle>(b, c);
  a += b;
  xor_rotate<8, ByteShuffle>(d, a);
  c += d;
  xor_rotate<7, ByteShuffle>(b, c);
}

using Words = std::uint64_t __attribute__((vector_size(16)));

// Lanes First and First + 1 of a and b, as {a[First], b[First], a[First + 1],
// b[First + 1]}: two 64-bit words, each word of `a` low.
template <int First>
[[gnu::always_inline]] inline Words interleave(const Lanes& a, const Lanes& b) {
#if defined(__clang__)
  const Lanes mixed = __builtin_shufflevector(a, b, First, First + 4, First + 1, First + 5);
#else
  const Lanes mixed = __builtin_shuffle(a, b, Lanes{First, First + 4, First + 1, First + 5});
#endif
  if constexpr (std::endian::native == std::endian::little) {
    return reinterpret_cast<Words>(mixed);
  } else {
    const Words swapped = reinterpret_cast<Words>(mixed);
    return (swapped << 32) | (swapped >> 32);
  }
}

// Blocks counter … counter + 3 of the stream with key words `input`, their
// words in order, two to a 64-bit output, the first one low.
template <bool ByteShuffle>
[[gnu::always_inline]] inline void blocks(const std::uint32_t* input, std::uint64_t counter, std::uint64_t* values) {
  Lanes x[kWords];
  for (std::size_t w = 0; w < kWords; ++w) x[w] = Lanes{} + input[w];
  for (std::size_t l = 0; l < kBlocks; ++l) {
    const std::uint64_t block = counter + l;
    x[12][l] = static_cast<std::uint32_t>(block);
    x[13][l] = static_cast<std::uint32_t>(block >> 32);
  }
  Lanes start[kWords];
  for (std::size_t w = 0; w < kWords; ++w) start[w] = x[w];
  for (int round = 0; round < kRounds; round += 2) {
    quarter_round<ByteShuffle>(x[0], x[4], x[8], x[12]);
    quarter_round<ByteShuffle>(x[1], x[5], x[9], x[13]);
    quarter_round<ByteShuffle>(x[2], x[6], x[10], x[14]);
    quarter_round<ByteShuffle>(x[3], x[7], x[11], x[15]);
    quarter_round<ByteShuffle>(x[0], x[5], x[10], x[15]);
    quarter_round<ByteShuffle>(x[1], x[6], x[11], x[12]);
    quarter_round<ByteShuffle>(x[2], x[7], x[8], x[13]);
    quarter_round<ByteShuffle>(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t w = 0; w < kWords; ++w) x[w] += start[w];
  // Words w and w + 1 of each block interleaved are that block's output
  // (w / 2), the first word low (as the processor's byte order lays them out
  // on x86-64 and on little-endian ARM).
  for (std::size_t w = 0; w < kWords; w += 2) {
    const Words low = interleave<0>(x[w], x[w + 1]);
    const Words high = interleave<2>(x[w], x[w + 1]);
    values[w / 2] = low[0];
    values[(kWords + w) / 2] = low[1];
    values[(2 * kWords + w) / 2] = high[0];
    values[(3 * kWords + w) / 2] = high[1];
  }
}

// Two builds of the block function, picked by processor where the loader
// allows it; the integer arithmetic gives the same words on either.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(MORLITH_NO_VECTOR_CLONES)
#define MORLITH_BYTE_SHUFFLE 1
[[gnu::target("avx2")]] void shuffled_blocks(const std::uint32_t* input, std::uint64_t counter,
                                             std::uint64_t* values) {
  blocks<true>(input, counter, values);
}
bool has_byte_shuffle() { return __builtin_cpu_supports("avx2"); }
#else
#define MORLITH_BYTE_SHUFFLE 0
#endif

void plain_blocks(const std::uint32_t* input, std::uint64_t counter, std::uint64_t* values) {
  blocks<false>(input, counter, values);
}

// The ChaCha8 stream of one seed, computed four blocks at a time.
class Stream final {
 public:
  explicit Stream(std::uint64_t seed) : input_(util::chacha_seed_state(seed)) {}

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
  // Out of line, as it was when more than one draw loop called it: four
  // blocks are a large body that the loops over the outputs gain nothing by
  // holding (and inlined there GCC 12 takes the counter lanes' writes for
  // reads of uninitialised words).
  [[gnu::noinline]] void refill() {
#if MORLITH_BYTE_SHUFFLE
    if (byte_shuffle_) {
      shuffled_blocks(input_.data(), counter_, values_.data());
    } else {
      plain_blocks(input_.data(), counter_, values_.data());
    }
#else
    plain_blocks(input_.data(), counter_, values_.data());
#endif
    counter_ += kBlocks;
    next_ = 0;
  }

  util::ChaChaState input_;
  std::uint64_t counter_ = 0;
  std::array<std::uint64_t, kBlocks * kWords / 2> values_{};
  std::size_t next_ = kBlocks * kWords / 2;
#if MORLITH_BYTE_SHUFFLE
  bool byte_shuffle_ = has_byte_shuffle();
#endif
};

// What a step does with its draw: inside the prefix it notes it, at
// position i (a rejected candidate is overwritten by the next one); beyond
// it, a draw matters only when it lands in the prefix, which a short prefix
// rarely sees (a branch, which then predicts well) and a long one often
// (a store to a spare position past the prefix when it misses: no branch).
enum class Step { note, place_rarely, place_often };

// The steps i … of the shuffle, one 64-bit output at a time from
// values[next], up to step `limit` or the end of the outputs. Each output is
// a candidate for step i: masked to the bits of i, it is the step's draw
// when at most i, and is otherwise rejected for a fresh one, exactly as the
// generator's below(i + 1) does; running over the outputs rather than the
// steps leaves no unpredictable branch. With `draws`, every step's draw is
// also noted there, at position i.
template <Step S, bool Record>
[[gnu::always_inline]] inline void run_steps(std::span<const std::uint64_t> values, std::size_t& next,
                                             std::uint64_t& i, std::uint64_t limit, std::uint64_t mask,
                                             std::uint64_t head, std::uint64_t* out, std::uint64_t* draws) {
  for (; next < values.size(); ++next) {
    const std::uint64_t candidate = values[next] & mask;
    const bool accepted = candidate <= i;
    if constexpr (Record) draws[i] = candidate;
    if constexpr (S == Step::note) {
      out[i] = candidate;
    } else if constexpr (S == Step::place_rarely) {
      if (accepted && candidate < head) out[candidate] = i;
    } else {
      const auto lands = static_cast<std::uint64_t>(accepted) & static_cast<std::uint64_t>(candidate < head);
      out[head + ((candidate - head) & (std::uint64_t{0} - lands))] = i;
    }
    i += static_cast<std::uint64_t>(accepted);
    if (i == limit) {
      ++next;
      return;
    }
  }
}

// The steps inside the prefix, from their noted draws: the ordinary
// exchange, row i entering at i. Positions below i hold rows by then, and
// position i its own draw j, which an exchange with itself turns into row i.
void exchange_prefix(std::span<std::uint64_t> out) {
  for (std::size_t i = 1; i < out.size(); ++i) {
    const auto j = static_cast<std::size_t>(out[i]);
    out[i] = out[j];
    out[j] = i;
  }
}

// A prefix longer than this share of the list is placed into without a
// branch (at 1/64 the two ways measured alike).
constexpr std::uint64_t kLongPrefix = 64;

template <bool Record>
void run_shuffle(std::uint64_t stream_seed, std::uint64_t n, std::uint64_t head, std::uint64_t* out,
                 std::uint64_t* draws) {
  Stream stream(stream_seed);
  const bool often = head * kLongPrefix > n;
  // Step 0 draws nothing and puts row 0 first.
  std::uint64_t i = 1;
  // The bits of i: the smallest 2ᵏ − 1 at least i. As i grows by one at a
  // time, it passes the mask only on reaching the next power of two, so the
  // outputs are run through in stretches of one mask (and of one side of the
  // prefix): that keeps the mask out of the chain from one step's i to the
  // next.
  std::uint64_t mask = 1;
  while (i < n) {
    const std::span<const std::uint64_t> values = stream.take_all();
    std::size_t next = 0;
    while (next < values.size() && i < n) {
      if (i < head) {
        run_steps<Step::note, Record>(values, next, i, std::min(head, mask + 1), mask, head, out, draws);
        // The prefix is complete before any later step moves a row into it.
        if (i == head) exchange_prefix(std::span<std::uint64_t>(out, static_cast<std::size_t>(head)));
      } else if (often) {
        run_steps<Step::place_often, Record>(values, next, i, std::min(n, mask + 1), mask, head, out, draws);
      } else {
        run_steps<Step::place_rarely, Record>(values, next, i, std::min(n, mask + 1), mask, head, out, draws);
      }
      if (i > mask) mask = mask + mask + 1;
    }
  }
}

}  // namespace

void shuffle_prefix(std::uint64_t stream_seed, std::uint64_t n, std::size_t count, std::vector<std::uint64_t>& out,
                    std::vector<std::uint64_t>* draws) {
  const std::uint64_t head = std::min<std::uint64_t>(count, n);
  // One spare position past the prefix, for the draws that miss it.
  out.assign(static_cast<std::size_t>(head) + 1, 0);
  if (draws != nullptr) {
    draws->assign(static_cast<std::size_t>(n), 0);
    run_shuffle<true>(stream_seed, n, head, out.data(), draws->data());
  } else {
    run_shuffle<false>(stream_seed, n, head, out.data(), nullptr);
  }
  out.pop_back();
}

void shuffle_whole(std::uint64_t stream_seed, std::uint64_t n, std::vector<std::uint64_t>& out) {
  // The whole list is its own prefix: noting the draws and exchanging after
  // them takes half the time of drawing by below() and exchanging at once.
  shuffle_prefix(stream_seed, n, static_cast<std::size_t>(n), out);
}

void shuffle_from_draws(const std::vector<std::uint64_t>& draws, std::vector<std::uint64_t>& out) {
  out = draws;
  exchange_prefix(out);
}

}  // namespace morlith::multivariate::internal
