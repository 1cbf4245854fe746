#include "morlith_core/scale/mad.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "deviation.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"

namespace morlith_core::scale {

namespace internal {

CenterAndSpread median_abs_deviation(std::span<const double> data, std::span<double> work) {
  std::copy(data.begin(), data.end(), work.begin());
  const double center = median_in_place(work);
  // The median reordered `work`, so the deviations are taken from the data.
  for (std::size_t i = 0; i < data.size(); ++i) work[i] = std::fabs(data[i] - center);
  return {center, median_in_place(work)};
}

}  // namespace internal

Result<double> Mad::scale(std::span<const double> data) const {
  std::vector<double> work(data.size());
  return scale(data, work);
}

Result<double> Mad::scale(std::span<const double> data, std::span<double> work) const {
  if (work.size() < data.size()) fatal("Mad::scale: work buffer shorter than the data");
  if (data.empty()) return RobustError::insufficient_data(1, 0);
  const double s = internal::median_abs_deviation(data, work.first(data.size())).deviation * consistency_;
  if (!internal::acceptable(s)) return RobustError::degenerate_scale();
  return s;
}

}  // namespace morlith_core::scale
