#include <vector>

#include "morlith/util.hpp"

namespace morlith::util {

double median(std::span<const double> data) {
  std::vector<double> copy(data.begin(), data.end());
  return morlith_core::median_in_place(copy);
}

}  // namespace morlith::util
