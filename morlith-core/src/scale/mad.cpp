#include "morlith_core/scale/mad.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "deviation.hpp"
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
  if (data.empty()) return RobustError::insufficient_data(1, 0);
  std::vector<double> work(data.size());
  const double s = internal::median_abs_deviation(data, work).deviation * consistency_;
  if (!internal::acceptable(s)) return RobustError::degenerate_scale();
  return s;
}

}  // namespace morlith_core::scale
