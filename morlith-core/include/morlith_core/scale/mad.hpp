#pragma once
// Mad: the median absolute deviation about the median,
//
//   s = consistency · median_i |x_i − median_j x_j|,
//
// with medians in IEEE total order (a NaN sorts last and may leave s finite).
// With consistency = MAD_CONSISTENCY it estimates σ at the normal model. Its
// breakdown point is 1/2: a single value, or more than half of the values
// equal, gives a zero deviation and so DegenerateScale.
//
// Units: a sample reaching 2^1022, or lying below 2^−511, is taken rescaled by
// a power of two (exact; morlith_core/power_of_two.hpp), so the MAD of x·2^k
// is 2^k times that of x, and a midpoint whose sum would overflow does not
// hide a representable scale.
//
// Errors: no data → InsufficientData (needed 1); s not finite or not > 0 →
// DegenerateScale; Interrupted when the caller asks to stop. The consistency
// is never validated: zero, a negative value or NaN surfaces only as
// DegenerateScale.

#include <span>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/scale.hpp"

namespace morlith_core::scale {

class Mad final {
 public:
  explicit Mad(double consistency) : consistency_(consistency) {}

  double consistency() const { return consistency_; }

  Result<double> scale(std::span<const double> data, Interrupt interrupt = {}) const;

  // The same, with `work` (at least as long as the data) as its only storage,
  // for callers that take many MADs of one size.
  Result<double> scale(std::span<const double> data, std::span<double> work, Interrupt interrupt = {}) const;

 private:
  double consistency_;
};

static_assert(ScaleEstimator<Mad>);

}  // namespace morlith_core::scale
