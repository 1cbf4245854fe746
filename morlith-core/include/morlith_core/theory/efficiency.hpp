#pragma once
// Gaussian efficiency of an M-estimator: the variance of the mean (1) over
// the estimator's asymptotic variance at the standard normal model. Least
// squares scores 1; the usual tunings of the robust losses aim at 0.95.

#include <cstddef>

#include "morlith_core/rho.hpp"
#include "morlith_core/theory/variance.hpp"

namespace morlith_core::theory {

template <rho::RhoFunction L>
double gaussian_efficiency(const L& loss, std::size_t n) {
  return 1.0 / asymptotic_variance(loss, n);
}

}  // namespace morlith_core::theory
