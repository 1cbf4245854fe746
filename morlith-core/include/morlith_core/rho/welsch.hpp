#pragma once
// Welsch (Leclerc): a Gaussian-shaped weight; psi redescends smoothly towards
// 0 and rho is bounded. c = 2.9846 gives 95% efficiency at the normal model.
// z = r/c, u = z^2, e = exp(-u), and 0 < c < inf is the caller's invariant.
//
//   rho(r)    = c^2/2 * (1 - e)
//   psi(r)    = r e
//   weight(r) = e
//   psi'(r)   = (1 - 2u) e
//
// At 0: rho = 0, psi = r, weight = 1, psi' = 1; rho tends to its supremum
// c^2/2 without reaching it. There are no regions, so a NaN residual
// propagates to every operation. At +-inf the weight is 0 but psi and psi'
// are the indeterminate inf * 0, hence NaN.

#include <cmath>
#include <optional>

namespace morlith_core::rho {

class Welsch final {
 public:
  explicit Welsch(double c) : c_(c) {}

  double c() const { return c_; }

  double rho(double r) const { return (1.0 - e(r)) * ((c_ * c_) * 0.5); }
  double psi(double r) const { return e(r) * r; }
  double weight(double r) const { return e(r); }

  double psi_prime(double r) const {
    const double z = r / c_;
    const double u = z * z;
    return (1.0 - (u + u)) * e(r);
  }

  double tuning() const { return c_; }
  bool is_redescending() const { return true; }
  std::optional<double> rho_sup() const { return (c_ * c_) * 0.5; }

 private:
  // exp(-z^2) written as exp((-z) * z): the negation is exact, and the
  // product is the same double as -(z * z) without a separate rounding.
  double e(double r) const {
    const double z = r / c_;
    return std::exp((-z) * z);
  }

  double c_;
};

}  // namespace morlith_core::rho
