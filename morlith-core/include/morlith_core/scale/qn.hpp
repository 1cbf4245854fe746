#pragma once
// Qn (Rousseeuw and Croux, 1993): an order statistic of all pairwise
// distances, about the first quartile of the n(n − 1)/2 values |x_i − x_j|,
// i < j. With h = ⌊n/2⌋ + 1 it takes the k-th smallest, k = h(h − 1)/2:
//
//   s = q_(k) · (f_n · consistency),
//
// where f_n is the small-sample factor (1 without the correction; the table
// below for n ≤ 9; n/(n + 1.4) for odd and n/(n + 3.8) for even n ≥ 10).
// consistency = 2.2219 makes it consistent for σ at the normal model. It needs
// no location estimate, keeps 50% breakdown and has 82% Gaussian efficiency.
//
// Cost: O(n log n) time and O(n) memory. The sample is sorted once and the
// order statistic is selected in the sorted matrix of differences
// (morlith_core/pair_select.hpp) without listing them; the result is the same
// double as the definition's.
//
// Units: a sample reaching 2^1022, where a difference could overflow, or lying
// below 2^−511 is taken rescaled by a power of two (exact), so Qn of x·2^k is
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

// Small-sample factors of Qn for n = 2 … 9, at entry n − 2.
inline constexpr std::array<double, 8> QN_SMALL_SAMPLE_FACTORS = {0.399, 0.994, 0.512, 0.844,
                                                                   0.611, 0.857, 0.669, 0.872};

class Qn final {
 public:
  explicit Qn(double consistency, bool finite_sample_correction)
      : consistency_(consistency), finite_sample_correction_(finite_sample_correction) {}

  double consistency() const { return consistency_; }
  bool finite_sample_correction() const { return finite_sample_correction_; }

  Result<double> scale(std::span<const double> data, Interrupt interrupt = {}) const;

 private:
  double consistency_;
  bool finite_sample_correction_;
};

static_assert(ScaleEstimator<Qn>);

}  // namespace morlith_core::scale
