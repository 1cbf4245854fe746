#pragma once
// Helpers shared by the scale estimators of this directory; not public.

#include <cmath>
#include <span>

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
// order. The data must not be empty.
CenterAndSpread median_abs_deviation(std::span<const double> data, std::span<double> work);

}  // namespace morlith_core::scale::internal
