#pragma once
// Asymptotic variance of an M-estimator at the standard normal model.
//
// For a loss with score psi, the estimator's asymptotic variance is
//   V = E[psi(Z)^2] / E[psi'(Z)]^2,   Z ~ N(0, 1).
// E[psi'(Z)] is computed as E[Z psi(Z)], which equals it for an absolutely
// continuous psi (Stein's identity). That way only psi is ever evaluated:
// psi is defined everywhere for every loss, while psi' of L1 or Hampel has
// jumps whose mass a pointwise psi' would miss.
//
// Both expectations use the n-point Gauss-Hermite rule, summed in ascending
// node order; callers pass QUADRATURE_NODES.

#include <cstddef>

#include "morlith_core/rho.hpp"
#include "morlith_core/theory/quadrature.hpp"

namespace morlith_core::theory {

// E[psi'(Z)] via E[Z psi(Z)].
template <rho::RhoFunction L>
double expect_psi_prime(const L& loss, std::size_t n) {
  const QuadratureRule rule = gauss_hermite(n);
  // -0.0 is the additive identity that keeps the sign of an all-(-0) sum.
  double sum = -0.0;
  for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
    const double x = rule.nodes[k];
    sum += (x * rule.weights[k]) * loss.psi(x);
  }
  return sum;
}

// E[psi(Z)^2] / E[Z psi(Z)]^2, both sums from one pass over the rule.
template <rho::RhoFunction L>
double asymptotic_variance(const L& loss, std::size_t n) {
  const QuadratureRule rule = gauss_hermite(n);
  double second_moment = 0.0;
  double slope = 0.0;
  for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
    const double x = rule.nodes[k];
    const double w = rule.weights[k];
    const double p = loss.psi(x);
    second_moment += (p * w) * p;
    slope += (x * w) * p;
  }
  return second_moment / (slope * slope);
}

}  // namespace morlith_core::theory
