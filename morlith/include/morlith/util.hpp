#pragma once
// Small helpers shared by the estimators.

#include <span>

#include "morlith_core/order.hpp"

namespace morlith::util {

// The sample median in IEEE total order (the middle element, or the mean of
// the two middle ones), computed on a private copy. `data` must not be empty.
double median(std::span<const double> data);

}  // namespace morlith::util
