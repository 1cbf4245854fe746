#pragma once
// Ordering of samples: IEEE total order, the median rule and order statistics.
//
// Every sort and selection of data values uses the IEEE 754 totalOrder
// predicate: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. A NaN therefore
// never makes a sort fail or a comparison inconsistent; it simply sorts to an
// end according to its sign bit.

#include <cstddef>
#include <span>

namespace morlith_core {

// a before b in IEEE total order.
bool total_less(double a, double b);

// The element at 0-based index k of `values` after sorting in total order.
// Reorders `values`; k < values.size() is a precondition.
double select_nth(std::span<double> values, std::size_t k);

// The median in total order: the middle element for an odd count, else
// (lower + upper) * 0.5 of the two middle elements. Reorders `values`;
// the caller tests for an empty sample first (an empty one is fatal).
double median_in_place(std::span<double> values);

}  // namespace morlith_core
