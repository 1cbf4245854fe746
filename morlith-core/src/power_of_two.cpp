/*
 * Finds the largest finite magnitude of a sample, the power-of-two shift that brings it into an
 * exponent band, and scales data by that power. band_shift takes the magnitude that
 * largest_finite_magnitude returns, and rescaled applies the shift through scale_by_power_of_two.
 * Every scan runs in blocks so that an interrupt can stop it.
 */
#include "morlith_core/power_of_two.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "morlith_core/blocks.hpp"

namespace morlith_core {

int band_shift(double magnitude, ExponentBand band) {
  if (!(magnitude > 0.0 && std::isfinite(magnitude))) return 0;
  const int exponent = std::ilogb(magnitude);
  // Above the band the shift lowers the exponent to band.highest (exponent 1023 with highest 1021
  // gives −2); below it, the shift moves the magnitude to exponent 0, into [1, 2) (exponent −600
  // gives 600).
  if (exponent > band.highest) return band.highest - exponent;
  if (exponent < band.lowest) return -exponent;
  return 0;
}

Result<double> largest_finite_magnitude(std::span<const double> data, Interrupt interrupt) {
  // On the bits with the sign cleared, magnitudes order as unsigned integers
  // and the finite ones lie below infinity's pattern; an integer maximum
  // vectorises where a floating-point one that must skip NaN does not.
  constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
  const std::uint64_t infinity = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
  std::uint64_t largest = 0;
  const bool scanned = in_blocks(data.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    std::uint64_t top = largest;
    for (const double x : data.subspan(begin, end - begin)) {
      const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(x) & kMagnitude;
      // With the sign cleared, NaN patterns lie above infinity's, so this one test skips NaN and
      // both infinities; an empty or all non-finite sample leaves +0.
      top = magnitude < infinity && magnitude > top ? magnitude : top;
    }
    largest = top;
  });
  if (!scanned) return RobustError::interrupted();
  return std::bit_cast<double>(largest);
}

bool scale_by_power_of_two(std::span<const double> from, std::span<double> to, int e, Interrupt interrupt) {
  return in_blocks(from.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) to[i] = std::ldexp(from[i], e);
  });
}

Result<std::span<const double>> rescaled(std::span<const double> x, int e, std::vector<double>& storage,
                                         Interrupt interrupt) {
  if (e == 0) return x;
  storage.clear();
  if (!grow_in_blocks(storage, x.size(), 0.0, interrupt) || !scale_by_power_of_two(x, storage, e, interrupt)) {
    return RobustError::interrupted();
  }
  // For any nonzero e the result views `storage`, so `storage` must outlive it and must not be
  // resized while the span is in use.
  return std::span<const double>(storage);
}

}  // namespace morlith_core
