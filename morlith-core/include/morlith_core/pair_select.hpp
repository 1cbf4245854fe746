#pragma once
// Order statistics of pairwise values of a sorted sample, without forming the
// pairs.
//
// For a sample x sorted ascending in IEEE total order, both
//
//   differences      x[j] − x[i],               i < j,
//   Walsh averages   midpoint(x[j], x[i]),      i ≤ j,
//
// (the midpoint is (x[j] + x[i]) · 0.5, halved first where the sum would
// overflow; morlith_core/midpoint.hpp) form a matrix whose rows and columns
// never decrease in total order, because rounding is monotone: a computed
// x[j] − x[i] never decreases in j nor increases in i, and likewise for the
// sum and its halving (a zero result keeps a sign that respects the order, −0
// only from −0 + −0 or an underflowed negative). Selection in such a sorted matrix (Johnson and Mizoguchi 1978, as
// Croux and Rousseeuw 1992 use it for Qn) narrows each row to a window of
// candidates by the weighted median of the rows' middle candidates, counts the
// entries below and above it with two monotone sweeps, and stops when at most
// n candidates are left, which one selection settles. O(n log n) time, O(n)
// memory, and the result is the very double the full list of pairs would give.
//
// The samples must hold no NaN, and the Walsh averages no −∞ together with +∞
// (their sum is a NaN that breaks the monotone order); callers keep those
// apart. For the differences the sample should be finite: ∞ − ∞ is NaN.

#include <cstddef>
#include <cstdint>
#include <span>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith_core {

// The element at 0-based index k, in total order, of the n(n − 1)/2 values
// sorted[j] − sorted[i], i < j. k below n(n − 1)/2 is a precondition.
double select_pairwise_difference(std::span<const double> sorted, std::uint64_t k);

// The element at 0-based index k, in total order, of the n(n + 1)/2 values
// midpoint(sorted[j], sorted[i]), i ≤ j. k below n(n + 1)/2 is a precondition.
double select_walsh_average(std::span<const double> sorted, std::uint64_t k);

// The same two for callers that can be stopped: the counting sweeps and the
// last selection charge `interrupt`, and Interrupted is returned when it asks
// to stop.
Result<double> select_pairwise_difference(std::span<const double> sorted, std::uint64_t k, Interrupt interrupt);
Result<double> select_walsh_average(std::span<const double> sorted, std::uint64_t k, Interrupt interrupt);

namespace internal {

// When the selection lists what is left, and how many candidates a
// bracketing step samples (about n/4 within these bounds). The defaults serve
// every caller; the unit tests shrink them to drive every step on small
// samples.
struct PairSelectLimits {
  std::uint64_t listed = std::uint64_t{1} << 14;  // candidates listed at most (when n is smaller)
  std::size_t fewest_sampled = std::size_t{1} << 10;
  std::size_t most_sampled = std::size_t{1} << 16;
};

double select_pairwise_difference(std::span<const double> sorted, std::uint64_t k, const PairSelectLimits& limits);
double select_walsh_average(std::span<const double> sorted, std::uint64_t k, const PairSelectLimits& limits);
Result<double> select_pairwise_difference(std::span<const double> sorted, std::uint64_t k,
                                          const PairSelectLimits& limits, Interrupt interrupt);
Result<double> select_walsh_average(std::span<const double> sorted, std::uint64_t k, const PairSelectLimits& limits,
                                    Interrupt interrupt);

}  // namespace internal

}  // namespace morlith_core
