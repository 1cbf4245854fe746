#pragma once
// h_smallest: the rows with the h smallest values, as FAST-MCD selects them.
//
// The result is what a stable sort of the row indices by d in IEEE total
// order would keep: the first min(h, n) indices, then sorted ascending. So a
// value tied with the h-th smallest is taken from the lowest rows first, a
// NaN with the sign bit set counts as the smallest value and one without it
// as the largest.
//
// It is computed without that sort: one selection of the h-th smallest key
// (nth_element on the integer images of total order) and one pass over the
// rows in ascending order, which takes every row below that key and, of the
// rows equal to it, the lowest ones until h are taken.

#include <cstdint>
#include <span>
#include <vector>

namespace morlith::multivariate::mcd {

std::vector<std::uint64_t> h_smallest(std::span<const double> d, std::uint64_t h);

namespace internal {

// The same selection with caller-owned storage, for loops that must not
// allocate: `keys` is scratch of any size (resized to n once), `out` receives
// the indices (resized to min(h, n)).
void h_smallest_into(std::span<const double> d, std::uint64_t h, std::vector<std::int64_t>& keys,
                     std::vector<std::uint64_t>& out);

}  // namespace internal

}  // namespace morlith::multivariate::mcd
