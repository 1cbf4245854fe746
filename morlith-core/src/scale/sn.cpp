#include "morlith_core/scale/sn.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "deviation.hpp"
#include "morlith_core/order.hpp"

namespace morlith_core::scale {
namespace {

double small_sample_factor(std::size_t n, bool correction) {
  if (!correction) return 1.0;
  if (n <= 9) return SN_SMALL_SAMPLE_FACTORS[n - 2];
  if (n % 2 == 0) return 1.0;
  const auto count = static_cast<double>(n);
  return count / (count - 0.9);
}

// The element of rank r (0-based) among the distances from sorted[i] to every
// sorted[j], j = i included. The distances to the left, sorted[i] −
// sorted[i − 1 − t], and to the right, sorted[i + 1 + t] − sorted[i], never
// decrease in t (rounding is monotone) and equal |sorted[i] − sorted[j]|
// exactly; the own distance +0 comes first. A binary search over how many of
// the r smallest come from the left side finds the rank in O(log n).
double ranked_distance(std::span<const double> sorted, std::size_t i, std::size_t r) {
  if (r == 0) return 0.0;
  const std::size_t rank = r - 1;  // among the other n − 1 distances
  const std::size_t left_count = i;
  const std::size_t right_count = sorted.size() - 1 - i;
  const auto left = [&](std::size_t t) { return sorted[i] - sorted[i - 1 - t]; };
  const auto right = [&](std::size_t t) { return sorted[i + 1 + t] - sorted[i]; };
  // c = how many of the rank + 1 smallest are left distances.
  std::size_t lo = rank + 1 > right_count ? rank + 1 - right_count : 0;
  std::size_t hi = std::min(rank + 1, left_count);
  while (lo < hi) {
    const std::size_t c = lo + (hi - lo) / 2;
    if (left(c) < right(rank - c)) {
      lo = c + 1;
    } else {
      hi = c;
    }
  }
  const std::size_t from_left = lo;
  const std::size_t from_right = rank + 1 - from_left;
  if (from_left == 0) return right(from_right - 1);
  if (from_right == 0) return left(from_left - 1);
  return std::max(left(from_left - 1), right(from_right - 1));
}

}  // namespace

Result<double> Sn::scale(std::span<const double> data, Interrupt interrupt) const {
  const std::size_t n = data.size();
  if (n < 2) return RobustError::insufficient_data(2, n);

  // Every distance from or to an infinity or a NaN is +∞ or a NaN, above all
  // finite distances. A finite point's high median is therefore its rank
  // n/2 distance among the finite points when there are more than n/2 of them,
  // and otherwise non-finite, as is the high median of every non-finite point;
  // a non-finite low median of those is a degenerate scale whatever its bits.
  const Result<internal::SortedFinite> sorted = internal::sorted_finite(data, interrupt);
  if (!sorted) return sorted.error();
  const std::vector<double>& finite = sorted->values;
  const std::size_t m = finite.size();
  const std::size_t high_rank = n / 2;
  const std::size_t low_rank = (n - 1) / 2;
  if (high_rank >= m || low_rank >= m) return RobustError::degenerate_scale();

  std::vector<double> high_medians;
  if (!morlith_core::grow_in_blocks(high_medians, m, 0.0, interrupt)) return RobustError::interrupted();
  // Each binary search reads about log2(m) scattered entries.
  const std::uint64_t search_work = 16 * static_cast<std::uint64_t>(std::bit_width(m));
  const bool searched = morlith_core::in_blocks(m, search_work, interrupt, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) high_medians[i] = ranked_distance(finite, i, high_rank);
  });
  if (!searched) return RobustError::interrupted();
  const Result<double> low_median = select_nth(high_medians, low_rank, interrupt);
  if (!low_median) return low_median.error();

  return internal::scaled_back(*low_median, small_sample_factor(n, finite_sample_correction_) * consistency_,
                               sorted->shift);
}

}  // namespace morlith_core::scale
