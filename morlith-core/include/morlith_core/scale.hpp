#pragma once
// ScaleEstimator: what an estimator needs of a robust scale.
//
// One operation, scale(data), turning a read-only sample into a spread that
// is finite and > 0, or a RobustError (too few values, or a degenerate
// result: zero, negative, infinite or NaN). Like the losses, scales are small
// values and estimators are templates over this concept.

#include <concepts>
#include <span>

#include "morlith_core/result.hpp"

namespace morlith_core::scale {

// Makes the MAD consistent for the standard deviation at the normal model.
inline constexpr double MAD_CONSISTENCY = 1.482602218505602;

template <class S>
concept ScaleEstimator = std::copy_constructible<S> && requires(const S& scale, std::span<const double> data) {
  { scale.scale(data) } -> std::same_as<Result<double>>;
};

}  // namespace morlith_core::scale
