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
// the keys' top 16 bits finds the bucket that holds the h-th smallest key,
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

// The selection with storage kept between calls, for loops that must not
// allocate: fill keys(n) with morlith_core::total_order_key of the values,
// then select.
class Selector final {
 public:
  std::span<std::uint64_t> keys(std::size_t n);
  // The rows of the h smallest keys, ascending, into `out` (min(h, n) rows).
  void select(std::uint64_t h, std::vector<std::uint64_t>& out);

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> histogram_;  // zero between calls
  std::vector<std::uint64_t> bucket_;     // the keys of the bucket that holds the cut
};

}  // namespace internal

}  // namespace morlith::multivariate::mcd
