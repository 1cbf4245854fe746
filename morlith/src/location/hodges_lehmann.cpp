#include "morlith/location/hodges_lehmann.hpp"

#include <cstddef>
#include <vector>

#include "morlith_core/order.hpp"
#include "util/pair_buffer.hpp"

namespace morlith::location {

morlith_core::Result<double> hodges_lehmann(std::span<const double> data) {
  const std::size_t n = data.size();
  if (n == 0) return morlith_core::RobustError::insufficient_data(1, 0);
  std::vector<double> averages = util::internal::reserve_triangle(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) averages.push_back((data[j] + data[i]) * 0.5);
  }
  // Selection instead of a full sort: the median depends only on the
  // multiset, and the buffer is private.
  return morlith_core::median_in_place(averages);
}

}  // namespace morlith::location
