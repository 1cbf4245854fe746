#pragma once
// Small helpers shared by the estimators.

#include <span>

namespace morlith::util {

// The sample median: the values sorted in IEEE total order (a NaN with the
// sign bit set first, one without it last), then the middle element for an
// odd count or (lower middle + upper middle) * 0.5 for an even one, halved
// first where that sum of finite values would overflow
// (morlith_core/midpoint.hpp). NaNs are never rejected; they are picked only
// by position.
//
// Sorts `values` in place and leaves them sorted, so a caller that needs
// more order statistics of the same sample gets them for free. An empty
// sample is a caller's bug and fatal.
double median(std::span<double> values);

}  // namespace morlith::util
