#pragma once
// h_smallest: the rows with the h smallest values, as FAST-MCD selects them.
//
// The result is what a stable sort of the row indices by d in IEEE total
// order would keep: the first min(h, n) indices, then sorted ascending. So a
// value tied with the h-th smallest is taken from the lowest rows first, a
// NaN with the sign bit set counts as the smallest value and one without it
// as the largest.
//
// It is computed without that sort. Each value becomes an unsigned key whose
// order is total order (equal keys are equal bit patterns); a histogram of
// the keys' top 16 bits (sign, exponent and four bits of the mantissa) finds
// the bucket that holds the h-th smallest key,
// a selection inside that bucket finds the key itself, and one pass over the
// rows in ascending order takes every row below it and, of the rows equal to
// it, the lowest ones until h are taken.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morlith::multivariate::mcd {

std::vector<std::uint64_t> h_smallest(std::span<const double> d, std::uint64_t h);

namespace internal {

// The key of a value: unsigned order of keys is IEEE total order of values.
inline std::uint64_t total_order_key(std::uint64_t bits) {
  const std::uint64_t negative = bits >> 63;
  return bits ^ ((std::uint64_t{0} - negative) | (std::uint64_t{1} << 63));
}

// The selection with storage kept between calls, for loops that must not
// allocate: reset(n), add(i, total_order_key(d[i])) for every row, select.
// The histogram is counted as the keys arrive, which spares a pass over them.
class Selector final {
 public:
  static constexpr int kBucketShift = 48;  // buckets by the top 16 bits of a key

  void reset(std::size_t n);
  void add(std::size_t i, std::uint64_t key) {
    keys_[i] = key;
    const auto b = static_cast<std::size_t>(key >> kBucketShift);
    ++histogram_[b];
    lowest_ = b < lowest_ ? b : lowest_;
    highest_ = b > highest_ ? b : highest_;
  }
  // The rows of the h smallest keys, ascending, into `out` (min(h, n) rows).
  void select(std::uint64_t h, std::vector<std::uint64_t>& out);

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> histogram_;  // counts of the keys added since reset
  std::size_t lowest_ = 0;                // the lowest and highest bucket counted
  std::size_t highest_ = 0;
  std::vector<std::uint64_t> bucket_;     // the keys of the bucket that holds the cut
};

}  // namespace internal

}  // namespace morlith::multivariate::mcd
