#pragma once
// Ordering of samples: IEEE total order, the median rule and order statistics.
//
// Every sort and selection of data values uses the IEEE 754 totalOrder
// predicate: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. A NaN therefore
// never makes a sort fail or a comparison inconsistent; it simply sorts to an
// end according to its sign bit.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith_core {

// a before b in IEEE total order.
bool total_less(double a, double b);

// An unsigned integer whose order is IEEE total order: the sign bit is set for
// non-negative values, and every bit is flipped for negative ones so that
// larger magnitudes come first. One key per bit pattern, so equal keys mean
// identical doubles (NaN payloads included).
inline std::uint64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t negative_mask = static_cast<std::uint64_t>(-static_cast<std::int64_t>(bits >> 63));
  return bits ^ (negative_mask | (std::uint64_t{1} << 63));
}

// The double whose total_order_key is `key`.
inline double from_total_order_key(std::uint64_t key) {
  const std::uint64_t positive_mask = static_cast<std::uint64_t>(-static_cast<std::int64_t>(key >> 63));
  return std::bit_cast<double>(key ^ (~positive_mask | (std::uint64_t{1} << 63)));
}

// The element at 0-based index k of `values` after sorting in total order;
// afterwards no element before index k comes after it, and none after it
// comes before it. Reorders `values`; k < values.size() is a precondition.
// Any selection gives the same double, since equal keys are equal bits.
double select_nth(std::span<double> values, std::size_t k);

// The median in total order: the middle element for an odd count, else
// (lower + upper) * 0.5 of the two middle elements, halved first where the
// sum of two finite values would overflow (midpoint.hpp), so that a finite
// sample has a finite median. Reorders `values`; the caller tests for an
// empty sample first (an empty one is fatal).
double median_in_place(std::span<double> values);

// Sorts ascending in total order: a radix sort on total_order_key, in linear
// time, for the callers whose sums or scans must run in sorted order. Any sort
// by total order gives the same sequence, since equal keys are equal bits.
void sort_total_order(std::span<double> values);

// The same three for callers that can be stopped: each charges its passes to
// `interrupt` and, when it asks to stop, leaves `values` in some order and
// returns Interrupted (false for the sort). The results are those above.
Result<double> select_nth(std::span<double> values, std::size_t k, Interrupt interrupt);
Result<double> median_in_place(std::span<double> values, Interrupt interrupt);
[[nodiscard]] bool sort_total_order(std::span<double> values, Interrupt interrupt);

}  // namespace morlith_core
