#include "util/digit_median.hpp"

#include <algorithm>
#include <bit>

#include "morlith_core/fatal.hpp"

namespace morlith::util::internal {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr int kDigitBits = 12;
constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kDigitBits) - 1;
// Interleaved copies of the histogram.
constexpr std::size_t kCopies = 4;
// Below this many keys a comparison selection is cheaper than another pass.
constexpr std::size_t kFewKeys = 256;

// Negative values (sign bit set) have every bit flipped, so that larger
// magnitudes come first; the others gain the top bit, so that they follow.
std::uint64_t order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

double from_order_key(std::uint64_t key) {
  return std::bit_cast<double>((key & kSignBit) != 0 ? key ^ kSignBit : ~key);
}

}  // namespace

double DigitMedian::operator()(std::span<const double> values) {
  const std::size_t n = values.size();
  if (n == 0) morlith_core::fatal("median of an empty sample");
  keys_.resize(n);
  std::transform(values.begin(), values.end(), keys_.begin(), order_key);
  counts_.resize(kCopies << kDigitBits);
  std::size_t rank = n / 2;  // the upper middle element
  for (int shift = 64 - kDigitBits; keys_.size() > kFewKeys && shift >= 0; shift -= kDigitBits) {
    std::fill(counts_.begin(), counts_.end(), std::size_t{0});
    // Consecutive keys often fall in one bucket; counting them in separate
    // copies keeps each increment from waiting for the one before.
    const std::size_t m = keys_.size();
    for (std::size_t i = 0; i < m; ++i) ++counts_[(i % kCopies << kDigitBits) + ((keys_[i] >> shift) & kDigitMask)];
    for (std::size_t copy = 1; copy < kCopies; ++copy) {
      for (std::size_t d = 0; d <= kDigitMask; ++d) counts_[d] += counts_[(copy << kDigitBits) + d];
    }
    std::uint64_t digit = 0;
    while (rank >= counts_[digit]) rank -= counts_[digit++];
    std::erase_if(keys_, [&](std::uint64_t key) { return ((key >> shift) & kDigitMask) != digit; });
  }
  const auto nth = keys_.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(keys_.begin(), nth, keys_.end());
  const std::uint64_t upper = *nth;
  if (n % 2 == 1) return from_order_key(upper);
  // The lower middle element: the largest key below the upper one if n/2
  // keys lie below it, else a tie with it.
  std::size_t below = 0;
  std::uint64_t lower = 0;
  for (const double value : values) {
    const std::uint64_t key = order_key(value);
    const bool is_below = key < upper;
    below += static_cast<std::size_t>(is_below);
    lower = std::max(lower, is_below ? key : std::uint64_t{0});  // selects, no branch
  }
  const std::uint64_t lower_key = below == n / 2 ? lower : upper;
  return (from_order_key(lower_key) + from_order_key(upper)) * 0.5;
}

}  // namespace morlith::util::internal
