#pragma once
// LeastSquares: the classical quadratic loss, the efficient but non-robust
// reference every robust loss is measured against.
//
//   rho(r)       = r^2 / 2
//   psi(r)       = r
//   weight(r)    = 1
//   psi'(r)      = 1
//
// At 0: rho = 0, psi = 0 (with the sign of r: psi(-0) = -0), weight = 1.
// Nothing is bounded: one gross outlier moves the fit arbitrarily far, so
// there is no tuning constant (tuning() is NaN), psi never redescends and rho
// has no supremum. A NaN residual propagates through rho and psi; weight and
// psi' are the constant 1 whatever the residual.

#include <limits>
#include <optional>

namespace morlith_core::rho {

class LeastSquares final {
 public:

  double rho(double r) const { return (r * r) * 0.5; }
  double psi(double r) const { return r; }
  double weight(double /*r*/) const { return 1.0; }
  double psi_prime(double /*r*/) const { return 1.0; }

  double tuning() const { return std::numeric_limits<double>::quiet_NaN(); }
  bool is_redescending() const { return false; }
  std::optional<double> rho_sup() const { return std::nullopt; }
};

}  // namespace morlith_core::rho
