#pragma once
// Influence function of an M-estimator at the standard normal model:
//   IF(x) = psi(x) / E[psi'(Z)].
// It measures how much one observation at x moves the estimate; a bounded psi
// gives a bounded influence (B-robustness), a redescending psi one that
// returns to 0 for gross outliers.
//
// The normalising expectation is computed once, when the function object is
// made; psi is evaluated on each call. The object refers to the loss without
// owning it, so the loss must outlive it (binding a temporary is refused).

#include <cstddef>

#include "morlith_core/rho.hpp"
#include "morlith_core/theory/variance.hpp"

namespace morlith_core::theory {

template <rho::RhoFunction L>
class InfluenceFunction final {
 public:
  InfluenceFunction(const L& loss, double expected_psi_prime)
      : loss_(&loss), expected_psi_prime_(expected_psi_prime) {}

  double operator()(double x) const { return loss_->psi(x) / expected_psi_prime_; }

  double expected_psi_prime() const { return expected_psi_prime_; }

 private:
  const L* loss_;
  double expected_psi_prime_;
};

template <rho::RhoFunction L>
InfluenceFunction<L> influence_function(const L& loss, std::size_t n) {
  return InfluenceFunction<L>(loss, expect_psi_prime(loss, n));
}

template <rho::RhoFunction L>
InfluenceFunction<L> influence_function(const L&& loss, std::size_t n) = delete;

}  // namespace morlith_core::theory
