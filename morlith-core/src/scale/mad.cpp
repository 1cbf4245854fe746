#include "morlith_core/scale/mad.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "deviation.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"

namespace morlith_core::scale {

namespace internal {

Result<CenterAndSpread> median_abs_deviation(std::span<const double> data, std::span<double> work,
                                             Interrupt interrupt) {
  if (!morlith_core::copy_in_blocks(data, work, interrupt)) return RobustError::interrupted();
  const Result<double> center = median_in_place(work, interrupt);
  if (!center) return center.error();
  // The median reordered `work`, so the deviations are taken from the data.
  const bool deviated = morlith_core::in_blocks(data.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) work[i] = std::fabs(data[i] - *center);
  });
  if (!deviated) return RobustError::interrupted();
  const Result<double> deviation = median_in_place(work, interrupt);
  if (!deviation) return deviation.error();
  return CenterAndSpread{*center, *deviation};
}

}  // namespace internal

Result<double> Mad::scale(std::span<const double> data, Interrupt interrupt) const {
  std::vector<double> work;
  if (!morlith_core::grow_in_blocks(work, data.size(), 0.0, interrupt)) return RobustError::interrupted();
  return scale(data, work, interrupt);
}

Result<double> Mad::scale(std::span<const double> data, std::span<double> work, Interrupt interrupt) const {
  if (work.size() < data.size()) fatal("Mad::scale: work buffer shorter than the data");
  if (data.empty()) return RobustError::insufficient_data(1, 0);
  const Result<internal::CenterAndSpread> spread =
      internal::median_abs_deviation(data, work.first(data.size()), interrupt);
  if (!spread) return spread.error();
  const double s = spread->deviation * consistency_;
  if (!internal::acceptable(s)) return RobustError::degenerate_scale();
  return s;
}

}  // namespace morlith_core::scale
