#include "morlith_core/power_of_two.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "morlith_core/blocks.hpp"

namespace morlith_core {

int band_shift(double magnitude, ExponentBand band) {
  if (!(magnitude > 0.0 && std::isfinite(magnitude))) return 0;
  const int exponent = std::ilogb(magnitude);
  if (exponent > band.highest) return band.highest - exponent;
  if (exponent < band.lowest) return -exponent;
  return 0;
}

Result<double> largest_finite_magnitude(std::span<const double> data, Interrupt interrupt) {
  double largest = 0.0;
  const bool scanned = in_blocks(data.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    double top = largest;
    for (const double x : data.subspan(begin, end - begin)) {
      if (std::isfinite(x)) top = std::max(top, std::fabs(x));
    }
    largest = top;
  });
  if (!scanned) return RobustError::interrupted();
  return largest;
}

bool scale_by_power_of_two(std::span<const double> from, std::span<double> to, int e, Interrupt interrupt) {
  return in_blocks(from.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) to[i] = std::ldexp(from[i], e);
  });
}

}  // namespace morlith_core
