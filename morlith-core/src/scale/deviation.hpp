#pragma once
// Helpers shared by the scale estimators of this directory; not public.

#include <cmath>
#include <span>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/result.hpp"

namespace morlith_core::scale::internal {

// The acceptance test that ends every scale estimate: a spread is usable only
// when it can divide a residual, so zero of either sign, negatives, infinities
// and NaN are all degenerate.
inline bool acceptable(double s) { return std::isfinite(s) && s > 0.0; }

struct CenterAndSpread {
  double median;     // median(x)
  double deviation;  // median_i |x_i − median(x)|, unscaled
};

// The median and the median absolute deviation, using `work` (of the data's
// size) as the only storage; `work` is left holding the deviations in some
// order. The data must not be empty. Interrupted when the caller asks to stop.
Result<CenterAndSpread> median_abs_deviation(std::span<const double> data, std::span<double> work,
                                             Interrupt interrupt);

// The finite values of `data`, sorted ascending in total order. Qn and Sn
// work on these and account for the others by count: every distance to an
// infinity or a NaN is +∞ or a NaN, above every finite distance. Interrupted
// when the caller asks to stop.
inline Result<std::vector<double>> sorted_finite(std::span<const double> data, Interrupt interrupt) {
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
  return finite;
}

}  // namespace morlith_core::scale::internal
