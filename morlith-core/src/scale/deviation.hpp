#pragma once
// Helpers shared by the scale estimators of this directory; not public.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/power_of_two.hpp"
#include "morlith_core/result.hpp"

namespace morlith_core::scale::internal {

// The acceptance test that ends every scale estimate: a spread is usable only
// when it can divide a residual, so zero of either sign, negatives, infinities
// and NaN are all degenerate.
inline bool acceptable(double s) { return std::isfinite(s) && s > 0.0; }

// The tail of Mad, Qn and Sn: the statistic, taken on the sample times
// 2^shift, times its factor (consistency and any small-sample correction),
// moved back to the sample's own units, and accepted or refused. The product
// is taken in the band's units, before the move (see kSpreadBand).
inline Result<double> scaled_back(double statistic, double factor, int shift) {
  const double s = std::ldexp(statistic * factor, -shift);
  if (!acceptable(s)) return RobustError::degenerate_scale();
  return s;
}

// The band of exponents for the medians, deviations and differences of Mad,
// Qn and Sn and the start of Proposal 2. A deviation or difference reaches
// twice the largest magnitude and a midpoint of two deviations sums twice
// that: finite below 2^1022. Below, a midpoint rounds once two middle values
// sum to less than 2^−1021; a sample below 2^−511 moves up to [1, 2), where
// that takes values cancelling over 500 binades, and a scale too small to be
// normal is the exact one rounded once into that range, as the scale of the
// same sample in larger units, times the power of two, would be.
inline constexpr ExponentBand kSpreadBand{-511, 1021};

// The median and the median absolute deviation of the sample x·2^shift.
struct CenterAndSpread {
  double median;     // median(x·2^shift)
  double deviation;  // median_i |x_i·2^shift − median|, not multiplied by a consistency
  int shift;         // 0 unless the sample's magnitude lay outside kSpreadBand
};

// The median and the median absolute deviation, using `work` (of the data's
// size) as the only storage; `work` is left holding the deviations in some
// order. The sample is first rescaled by the power of two that brings its
// largest finite magnitude into kSpreadBand (morlith_core/power_of_two.hpp),
// so the results are the sample's own times 2^shift. The data must not be
// empty. Interrupted when the caller asks to stop.
Result<CenterAndSpread> median_abs_deviation(std::span<const double> data, std::span<double> work,
                                             Interrupt interrupt);

// The finite values of a sample times 2^shift, sorted ascending in total order.
struct SortedFinite {
  std::vector<double> values;
  int shift;  // brings the largest magnitude into kSpreadBand; 0 inside it
};

// Qn and Sn work on the finite values and account for the others by count:
// every distance to an infinity or a NaN is +∞ or a NaN, above every finite
// distance. Interrupted when the caller asks to stop.
inline Result<SortedFinite> sorted_finite(std::span<const double> data, Interrupt interrupt) {
  std::vector<double> finite;
  finite.reserve(data.size());
  const bool kept = morlith_core::in_blocks(data.size(), morlith_core::kFreshWork, interrupt,
                                                      [&](std::size_t begin, std::size_t end) {
                                                        for (const double x : data.subspan(begin, end - begin)) {
                                                          if (std::isfinite(x)) finite.push_back(x);
                                                        }
                                                      });
  if (!kept) return RobustError::interrupted();
  if (!sort_total_order(finite, interrupt)) return RobustError::interrupted();
  if (finite.empty()) return SortedFinite{std::move(finite), 0};
  // Scaling by a power of two keeps the order.
  const int shift = band_shift(std::max(std::fabs(finite.front()), std::fabs(finite.back())), kSpreadBand);
  if (shift != 0 && !scale_by_power_of_two(finite, finite, shift, interrupt)) return RobustError::interrupted();
  return SortedFinite{std::move(finite), shift};
}

}  // namespace morlith_core::scale::internal
