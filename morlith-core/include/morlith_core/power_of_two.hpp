#pragma once
// Exact rescaling of a sample by a power of two, for the estimators whose
// sums, squares or midpoints would leave the normal range at the sample's own
// magnitude.
//
// Multiplying by 2^e changes only exponents, so it is exact while the values
// stay normal; then every rounded sum, difference, product, quotient and
// square root of an equivariant estimator scales by that power too. An
// estimate computed on x·2^e and multiplied by 2^−e is therefore the estimate
// of x itself, bit for bit, wherever the arithmetic on x stays normal, and the
// representable answer where it would not. An estimator rescales only when
// the largest finite magnitude of its sample lies outside the band of
// exponents at which its own arithmetic is known to stay normal, so data
// inside the band take the unchanged path.

#include <span>
#include <vector>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith_core {

// Binary exponents (as std::ilogb gives them) of a sample's largest finite
// magnitude within which an estimator's arithmetic stays normal.
struct ExponentBand {
  int lowest;
  int highest;
};

// The e for which magnitude·2^e has its exponent within `band`; 0 when it
// has already, or when the magnitude is 0 or not finite. Above the band the shift is the
// least that reaches the band's top: a larger one would push the smallest
// values of the sample below the normal range. Below the band the magnitude
// moves to [1, 2), a shift up that is exact for every value and leaves the
// most room on both sides.
int band_shift(double magnitude, ExponentBand band);

// The largest |x| among the finite values of `data`, 0 when there are none.
Result<double> largest_finite_magnitude(std::span<const double> data, Interrupt interrupt);

// to[i] = from[i]·2^e for every i (`to` at least as long; it may be `from`
// itself); false when the interrupt asked to stop.
[[nodiscard]] bool scale_by_power_of_two(std::span<const double> from, std::span<double> to, int e,
                                         Interrupt interrupt);

// The sample x·2^e, in x's order: x itself when e is 0, else `storage`
// filled with the rescaled values. Interrupted when the caller asks to stop.
Result<std::span<const double>> rescaled(std::span<const double> x, int e, std::vector<double>& storage,
                                         Interrupt interrupt);

}  // namespace morlith_core
