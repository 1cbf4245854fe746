#include "morlith/location/trimmed.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "morlith_core/blocks.hpp"
#include "morlith_core/far_offset.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"
#include "util/wide_double.hpp"

namespace morlith::location {
namespace {

using morlith_core::Result;
using morlith_core::RobustError;
using util::internal::WideDouble;

// The kept values' sums are taken relative to r: their middle value when
// they sit far from the origin beside their spread (morlith_core/far_offset.hpp),
// where each v - r is exact and the sums lose nothing to the offset; 0
// otherwise, where v - 0 is v and the sums keep their bits. The spread is the
// range of the kept values, or of the middle half of the sample where fewer
// are kept, so that a few kept values that happen to tie do not count as far.
double reference(const TrimmedSample& sample) {
  const std::vector<double>& v = sample.sorted;
  const std::size_t q = std::min(sample.g, v.size() / 4);
  const double middle = v[v.size() / 2];
  return morlith_core::far_from_origin(middle, v[v.size() - q - 1] - v[q]) ? middle : 0.0;
}

// (v[g] - r) + ... + (v[n-g-1] - r) in ascending order; starting from -0.0
// (the additive identity) keeps a sum of negative zeros negative.
double middle_sum(const TrimmedSample& sample, double r) {
  const std::size_t n = sample.sorted.size();
  double sum = -0.0;
  for (std::size_t i = sample.g; i < n - sample.g; ++i) sum += sample.sorted[i] - r;
  return sum;
}

// The same sum with an exponent that cannot overflow.
WideDouble wide_middle_sum(const TrimmedSample& sample, double r) {
  const std::size_t n = sample.sorted.size();
  WideDouble sum = WideDouble::of(-0.0);
  for (std::size_t i = sample.g; i < n - sample.g; ++i) sum = sum + WideDouble::of(sample.sorted[i] - r);
  return sum;
}

// A mean taken relative to r, moved back; r = 0 leaves it as it is, sign of
// zero included.
double moved_back(double mean, double r) { return r == 0.0 ? mean : r + mean; }

// Whether every value that enters the means is finite: the sample is sorted,
// so the two that are kept at the ends tell.
bool kept_values_finite(const TrimmedSample& sample) {
  const std::vector<double>& v = sample.sorted;
  return std::isfinite(v[sample.g]) && std::isfinite(v[v.size() - sample.g - 1]);
}

// A mean of finite values computed with an unbounded exponent, as a double.
// The exact mean lies between the values, so it is finite; the computed one
// passes the largest double only by its rounding, and the largest double is
// then the nearest value to both.
double finite_mean(WideDouble mean) {
  const double value = mean.to_double();
  return std::isinf(value) ? std::copysign(std::numeric_limits<double>::max(), value) : value;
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
  const double r = reference(*sample);
  const double kept = static_cast<double>(sample->sorted.size() - 2 * sample->g);
  const double mean = middle_sum(*sample, r) / kept;
  if (std::isfinite(mean) || !kept_values_finite(*sample)) return moved_back(mean, r);
  // The sum overflowed on the way although the mean is a finite value: the
  // same sum and quotient as if the exponent had room. Sums that stay in
  // range keep their bits by taking the line above.
  return moved_back(finite_mean(WideDouble::quotient(wide_middle_sum(*sample, r), kept)), r);
}

Result<double> winsorized_mean(std::span<const double> data, double alpha, morlith_core::Interrupt interrupt) {
  const Result<TrimmedSample> sample = sort_and_trim_count(data, alpha, interrupt);
  if (!sample) return sample.error();
  const std::vector<double>& v = sample->sorted;
  const double r = reference(*sample);
  const double n = static_cast<double>(v.size());
  const double g = static_cast<double>(sample->g);
  const double low = v[sample->g] - r;
  const double high = v[v.size() - sample->g - 1] - r;
  // With nothing clamped this is the plain mean. Going through the tail
  // products anyway would give the same bits for finite data but turn an
  // infinite extreme into 0 * inf = NaN.
  const bool clamped = sample->g != 0;
  // Each clamped tail enters as one product, value times count.
  const double middle = middle_sum(*sample, r);
  const double mean = clamped ? (high * g + (low * g + middle)) / n : middle / n;
  if (std::isfinite(mean) || !kept_values_finite(*sample)) return moved_back(mean, r);
  // As in trimmed_mean: the same steps as if the exponent had room.
  WideDouble sum = wide_middle_sum(*sample, r);
  if (clamped) sum = WideDouble::product(high, g) + (WideDouble::product(low, g) + sum);
  return moved_back(finite_mean(WideDouble::quotient(sum, n)), r);
}

}  // namespace morlith::location
