#include <cstddef>

#include "morlith/util.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"

namespace morlith::util {

double median(std::span<double> values) {
  const std::size_t n = values.size();
  if (n == 0) morlith_core::fatal("median of an empty sample");
  morlith_core::sort_total_order(values);
  // The median of a sorted sample is the median of its middle one or two
  // elements. Handing only that window to the core keeps the rule in one
  // place, and a window of at most two sorted values stays sorted.
  const std::size_t width = 2 - n % 2;
  return morlith_core::median_in_place(values.subspan((n - 1) / 2, width));
}

}  // namespace morlith::util
