#include "morlith_core/scale/qn.hpp"

#include <cstdint>
#include <vector>

#include "deviation.hpp"
#include "morlith_core/pair_select.hpp"

namespace morlith_core::scale {
namespace {

double small_sample_factor(std::size_t n, bool correction) {
  if (!correction) return 1.0;
  if (n <= 9) return QN_SMALL_SAMPLE_FACTORS[n - 2];
  const auto count = static_cast<double>(n);
  return n % 2 == 1 ? count / (count + 1.4) : count / (count + 3.8);
}

}  // namespace

Result<double> Qn::scale(std::span<const double> data, Interrupt interrupt) const {
  const std::size_t n = data.size();
  if (n < 2) return RobustError::insufficient_data(2, n);

  // k = h(h − 1)/2 with h = ⌊n/2⌋ + 1.
  const std::uint64_t half = n / 2;
  const std::uint64_t k = half * (half + 1) / 2;

  // A distance involving an infinity or a NaN is +∞ or a NaN (the absolute
  // value clears its sign), above every distance between finite values; if
  // the order statistic is one of those, the scale is degenerate whatever its
  // bits. Otherwise it is the same order statistic of the finite distances,
  // which the sorted sample yields without listing them: for sorted values
  // x[j] − x[i] (j > i) is exactly |x[i] − x[j]|.
  const Result<internal::SortedFinite> finite = internal::sorted_finite(data, interrupt);
  if (!finite) return finite.error();
  const std::uint64_t m = finite->values.size();
  if (k - 1 >= m * (m - 1) / 2) return RobustError::degenerate_scale();
  const Result<double> q = select_pairwise_difference(finite->values, k - 1, interrupt);
  if (!q) return q.error();

  return internal::scaled_back(*q, small_sample_factor(n, finite_sample_correction_) * consistency_, finite->shift);
}

}  // namespace morlith_core::scale
