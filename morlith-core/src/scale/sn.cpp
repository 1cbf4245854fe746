#include "morlith_core/scale/sn.hpp"

#include <cmath>
#include <vector>

#include "deviation.hpp"
#include "morlith_core/order.hpp"

namespace morlith_core::scale {
namespace {

double small_sample_factor(std::size_t n, bool correction) {
  if (!correction) return 1.0;
  if (n <= 9) return SN_SMALL_SAMPLE_FACTORS[n - 2];
  if (n % 2 == 0) return 1.0;
  const auto count = static_cast<double>(n);
  return count / (count - 0.9);
}

}  // namespace

Result<double> Sn::scale(std::span<const double> data) const {
  const std::size_t n = data.size();
  if (n < 2) return RobustError::insufficient_data(2, n);

  std::vector<double> distances(n);
  std::vector<double> high_medians(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Distance to itself included: the zero is one of the n values.
    for (std::size_t j = 0; j < n; ++j) distances[j] = std::fabs(data[i] - data[j]);
    high_medians[i] = select_nth(distances, n / 2);
  }
  const double low_median = select_nth(high_medians, (n - 1) / 2);

  const double s = low_median * (small_sample_factor(n, finite_sample_correction_) * consistency_);
  if (!internal::acceptable(s)) return RobustError::degenerate_scale();
  return s;
}

}  // namespace morlith_core::scale
