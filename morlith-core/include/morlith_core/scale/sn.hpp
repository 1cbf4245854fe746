#pragma once
// Sn (Rousseeuw and Croux, 1993): a median of medians of distances,
//
//   s = lowmed_i highmed_j |x_i − x_j| · (f_n · consistency),
//
// where highmed_j takes the order statistic at index ⌊n/2⌋ of the n distances
// from x_i (its own zero included) and lowmed_i the one at ⌊(n − 1)/2⌋ of
// those n values. f_n is the small-sample factor: 1 without the correction;
// the table below for n ≤ 9; n/(n − 0.9) for odd n ≥ 10 and 1 for even n ≥ 10.
// consistency = 1.1926 makes it consistent for σ at the normal model; 50%
// breakdown, 58% Gaussian efficiency.
//
// Cost: O(n log n) time and O(n) memory. The sample is sorted once; each
// point's high median is then a rank in the two sorted runs of distances to
// its left and right neighbours, found by binary search, and one selection
// takes their low median. The result is the same double as the definition's.
//
// Units: a sample reaching 2^1022, where a difference could overflow, or lying
// below 2^−511 is taken rescaled by a power of two (exact), so Sn of x·2^k is
// 2^k times that of x, and a representable scale is returned.
//
// Errors: n < 2 → InsufficientData (needed 2, got n); s not finite or not > 0
// → DegenerateScale; Interrupted when the caller asks to stop. The
// consistency is never validated.

#include <array>
#include <span>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/scale.hpp"

namespace morlith_core::scale {

// Small-sample factors of Sn for n = 2 … 9, at entry n − 2.
inline constexpr std::array<double, 8> SN_SMALL_SAMPLE_FACTORS = {0.743, 1.851, 0.954, 1.351,
                                                                   0.993, 1.198, 1.005, 1.131};

class Sn final {
 public:
  explicit Sn(double consistency, bool finite_sample_correction)
      : consistency_(consistency), finite_sample_correction_(finite_sample_correction) {}

  double consistency() const { return consistency_; }
  bool finite_sample_correction() const { return finite_sample_correction_; }

  Result<double> scale(std::span<const double> data, Interrupt interrupt = {}) const;

 private:
  double consistency_;
  bool finite_sample_correction_;
};

static_assert(ScaleEstimator<Sn>);

}  // namespace morlith_core::scale
