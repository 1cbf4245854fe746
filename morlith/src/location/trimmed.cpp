#include "morlith/location/trimmed.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "morlith_core/blocks.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"

namespace morlith::location {
namespace {

using morlith_core::Result;
using morlith_core::RobustError;

// v[g] + ... + v[n-g-1] in ascending order; starting from -0.0 (the additive
// identity) keeps a sum of negative zeros negative.
double middle_sum(const TrimmedSample& sample) {
  const std::size_t n = sample.sorted.size();
  double sum = -0.0;
  for (std::size_t i = sample.g; i < n - sample.g; ++i) sum += sample.sorted[i];
  return sum;
}

}  // namespace

Result<TrimmedSample> sort_and_trim_count(std::span<const double> data, double alpha,
                                          morlith_core::Interrupt interrupt) {
  const std::size_t n = data.size();
  if (n == 0) return RobustError::insufficient_data(1, 0);
  // Written so that NaN fails both comparisons' conjunction.
  if (!(alpha >= 0.0 && alpha < 0.5)) return RobustError::invalid_tuning(alpha);
  const auto g = static_cast<std::size_t>(std::floor(alpha * static_cast<double>(n)));
  // alpha < 0.5 keeps at least one value in the middle.
  if (2 * g >= n) morlith_core::fatal("sort_and_trim_count: trimming leaves no values");
  // The copy alone takes a while on a large sample, so it is charged in blocks
  // of values as the sort is.
  std::vector<double> sorted;
  if (!morlith_core::append_in_blocks(data, sorted, interrupt)) return RobustError::interrupted();
  // The sums run in sorted order, so the whole sample is sorted; a radix sort
  // on the total-order key gives the same sequence in linear time.
  if (!morlith_core::sort_total_order(sorted, interrupt)) return RobustError::interrupted();
  return TrimmedSample{std::move(sorted), g};
}

Result<double> trimmed_mean(std::span<const double> data, double alpha, morlith_core::Interrupt interrupt) {
  const Result<TrimmedSample> sample = sort_and_trim_count(data, alpha, interrupt);
  if (!sample) return sample.error();
  const std::size_t kept = sample->sorted.size() - 2 * sample->g;
  return middle_sum(*sample) / static_cast<double>(kept);
}

Result<double> winsorized_mean(std::span<const double> data, double alpha, morlith_core::Interrupt interrupt) {
  const Result<TrimmedSample> sample = sort_and_trim_count(data, alpha, interrupt);
  if (!sample) return sample.error();
  const std::vector<double>& v = sample->sorted;
  const std::size_t n = v.size();
  const double middle = middle_sum(*sample);
  // With nothing clamped this is the plain mean. Going through the tail
  // products anyway would give the same bits for finite data but turn an
  // infinite extreme into 0 * inf = NaN.
  if (sample->g == 0) return middle / static_cast<double>(n);
  const double g = static_cast<double>(sample->g);
  // Each clamped tail enters as one product, value times count.
  const double low_tail = v[sample->g] * g;
  const double high_tail = v[n - sample->g - 1] * g;
  return (high_tail + (low_tail + middle)) / static_cast<double>(n);
}

}  // namespace morlith::location
