#include "morlith/regression/theil_sen.hpp"

#include <cstddef>
#include <vector>

#include "morlith_core/order.hpp"
#include "util/pair_buffer.hpp"

namespace morlith::regression {
namespace {

// Slopes of all pairs i < j whose x differ, in (i, j) order.
std::vector<double> pairwise_slopes(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = x.size();
  std::vector<double> slopes = util::internal::reserve_triangle(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dx = x[j] - x[i];
      if (dx != 0.0) slopes.push_back((y[j] - y[i]) / dx);
    }
  }
  return slopes;
}

}  // namespace

morlith_core::Result<TheilSenLine> theil_sen(std::span<const double> x, std::span<const double> y) {
  using morlith_core::RobustError;
  if (x.size() != y.size()) return RobustError::dimension_mismatch(x.size(), y.size());
  const std::size_t n = x.size();
  if (n < 2) return RobustError::insufficient_data(2, n);
  std::vector<double> slopes = pairwise_slopes(x, y);
  if (slopes.empty()) return RobustError::singular_matrix();
  const double slope = morlith_core::median_in_place(slopes);
  std::vector<double> offsets(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The product is rounded before the difference: the build is in ISO C++
    // mode, where GCC never fuses it into a multiply-add.
    const double fitted = x[i] * slope;
    offsets[i] = y[i] - fitted;
  }
  const double intercept = morlith_core::median_in_place(offsets);
  return TheilSenLine{slope, intercept};
}

}  // namespace morlith::regression
