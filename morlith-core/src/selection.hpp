#pragma once
// The selection that can be stopped, for the sorts and medians of this layer;
// not public. It parts the data in passes of blocks (blocks.hpp).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "morlith_core/interrupt.hpp"

namespace morlith_core::internal {

// Below this many values nth_element finishes a selection in well under a
// millisecond.
inline constexpr std::size_t kDirectSelect = std::size_t{1} << 16;

// Parts values[lo, hi) into the keys below a, those in [a, b] and those above
// b, in that order, in one pass of blocks; returns where the middle part
// starts and ends, or nothing when the interrupt asked to stop.
template <class T, class Key>
std::optional<std::pair<std::size_t, std::size_t>> part_three_ways(std::span<T> values, std::size_t lo,
                                                                   std::size_t hi, std::uint64_t a, std::uint64_t b,
                                                                   const Key& key, Interrupt interrupt) {
  std::size_t less = lo;
  std::size_t i = lo;
  std::size_t greater = hi;
  while (i < greater) {
    const std::size_t steps = std::min(kBlock, greater - i);
    if (interrupt.requested(4 * steps)) return std::nullopt;
    for (std::size_t step = 0; step < steps; ++step) {
      const std::uint64_t x = key(values[i]);
      if (x < a) {
        std::swap(values[i++], values[less++]);
      } else if (x > b) {
        std::swap(values[i], values[--greater]);
      } else {
        ++i;
      }
    }
  }
  return std::pair{less, greater};
}

// A small deterministic generator (SplitMix64) for the sampling steps of the
// selections; a result never depends on it, only how fast ranges close.
class SampleRandom {
 public:
  explicit SampleRandom(std::uint64_t seed) : state_(seed) {}

  std::uint64_t operator()() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// Puts at index k the element of rank k in the order of key(element), with no
// element before it after it and none after it before it (nth_element's
// contract); false when the interrupt asked to stop, leaving `values` in some
// order. The value found is the one any selection finds.
//
// Long ranges are narrowed in passes that can be stopped (Floyd and Rivest):
// two keys from a sample, three standard deviations of the rank's binomial
// count either side of where the rank falls in it, bracket the wanted element,
// and one pass keeps what lies between them, about 3/√count of the range; a
// miss keeps the side that holds the rank instead. A pass that parts nothing
// (a range of few distinct keys) is followed by one around a single sampled
// key, which removes at least that key's copies. nth_element finishes short
// ranges, and any range still long after many passes, which only an
// adversarial order can cause.
template <class T, class Key>
bool select_by_key(std::span<T> values, std::size_t k, const Key& key, Interrupt interrupt) {
  constexpr std::size_t kSampled = std::size_t{1} << 14;
  constexpr int kMostPasses = 64;
  std::size_t lo = 0;
  std::size_t hi = values.size();
  bool single = false;
  SampleRandom random(0x2545F4914F6CDD1DULL);
  for (int pass = 0; pass < kMostPasses && hi - lo > kDirectSelect; ++pass) {
    const std::size_t size = hi - lo;
    const std::size_t count = std::min(kSampled, size / 16);
    const std::size_t run = size / count;
    std::vector<std::uint64_t> sample(count);
    for (std::size_t r = 0; r < count; ++r) sample[r] = key(values[lo + r * run + random() % run]);
    const double expected = static_cast<double>(k - lo) / static_cast<double>(size) * static_cast<double>(count);
    const double margin = single ? 0.0 : 1.5 * std::sqrt(static_cast<double>(count)) + 1.0;
    const double last = static_cast<double>(count - 1);
    const auto low_index = static_cast<std::size_t>(std::clamp(expected - margin, 0.0, last));
    const auto high_index = static_cast<std::size_t>(std::clamp(expected + margin, 0.0, last));
    const auto low_at = sample.begin() + static_cast<std::ptrdiff_t>(low_index);
    std::nth_element(sample.begin(), low_at, sample.end());
    const auto high_at = sample.begin() + static_cast<std::ptrdiff_t>(high_index);
    // The first selection left every key after low_index at least the low one.
    if (high_index > low_index) std::nth_element(low_at + 1, high_at, sample.end());
    const std::uint64_t a = *low_at;
    const std::uint64_t b = *high_at;
    const auto parted = part_three_ways(values, lo, hi, a, b, key, interrupt);
    if (!parted) return false;
    const auto [middle_begin, middle_end] = *parted;
    single = middle_begin == lo && middle_end == hi;
    if (k < middle_begin) {
      hi = middle_begin;
    } else if (k >= middle_end) {
      lo = middle_end;
    } else if (a == b) {
      return true;  // the middle holds copies of one key only
    } else {
      lo = middle_begin;
      hi = middle_end;
    }
  }
  const auto before = [&key](const T& x, const T& y) { return key(x) < key(y); };
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(lo), values.begin() + static_cast<std::ptrdiff_t>(k),
                   values.begin() + static_cast<std::ptrdiff_t>(hi), before);
  return true;
}

}  // namespace morlith_core::internal
