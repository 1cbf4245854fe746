/*
 * Computes the median absolute deviation by copying the data into a work buffer, rescaling it by a
 * power of two picked from its largest finite magnitude, taking the median in place, replacing
 * each value by its distance from that median, and taking the median again.
 * internal::median_abs_deviation returns the center, the deviation and the shift, so callers can
 * undo the rescaling. Mad::scale either allocates that buffer or uses the caller's, then applies
 * the consistency factor and the shift through scaled_back.
 */
#include "morlith_core/scale/mad.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "deviation.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"

namespace morlith_core::scale {

namespace internal {

Result<CenterAndSpread> median_abs_deviation(std::span<const double> data, std::span<double> work,
                                             Interrupt interrupt) {
  const std::span<double> values = work.first(data.size());
  if (!morlith_core::copy_in_blocks(data, values, interrupt)) return RobustError::interrupted();
  const Result<double> largest = largest_finite_magnitude(values, interrupt);
  if (!largest) return largest.error();
  // Both medians stay in these shifted units; the shift travels in the result so that callers undo
  // it.
  const int shift = band_shift(*largest, kSpreadBand);
  if (shift != 0 && !scale_by_power_of_two(values, values, shift, interrupt)) return RobustError::interrupted();
  const Result<double> center = median_in_place(values, interrupt);
  if (!center) return center.error();
  // The median of the deviations depends only on which values there are, not
  // on the order the first median left them in.
  const bool deviated = morlith_core::in_blocks(values.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    // The center was already copied out, so overwriting the values in place loses nothing.
    for (std::size_t i = begin; i < end; ++i) values[i] = std::fabs(values[i] - *center);
  });
  if (!deviated) return RobustError::interrupted();
  const Result<double> deviation = median_in_place(values, interrupt);
  if (!deviation) return deviation.error();
  return CenterAndSpread{*center, *deviation, shift};
}

}  // namespace internal

Result<double> Mad::scale(std::span<const double> data, Interrupt interrupt) const {
  std::vector<double> work;
  if (!morlith_core::grow_in_blocks(work, data.size(), 0.0, interrupt)) return RobustError::interrupted();
  return scale(data, work, interrupt);
}

Result<double> Mad::scale(std::span<const double> data, std::span<double> work, Interrupt interrupt) const {
  // A short buffer is a broken precondition and is fatal, not a returned error; an empty sample
  // passes here and fails below.
  if (work.size() < data.size()) fatal("Mad::scale: work buffer shorter than the data");
  if (data.empty()) return RobustError::insufficient_data(1, 0);
  const Result<internal::CenterAndSpread> spread =
      internal::median_abs_deviation(data, work.first(data.size()), interrupt);
  if (!spread) return spread.error();
  return internal::scaled_back(spread->deviation, consistency_, spread->shift);
}

}  // namespace morlith_core::scale
