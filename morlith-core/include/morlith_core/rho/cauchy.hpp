#pragma once
// Cauchy (Lorentzian): the negative log-likelihood of a Cauchy error; psi
// redescends smoothly but never reaches 0, and rho grows like log r^2.
// c = 2.3849 gives 95% efficiency at the normal model. u = (r/c)^2, and
// 0 < c < inf is the caller's invariant.
//
//   rho(r)    = c^2/2 * log(1 + u)
//   psi(r)    = r / (1 + u)
//   weight(r) = 1 / (1 + u)
//   psi'(r)   = (1 - u) / (1 + u)^2
//
// At 0: rho = 0, psi = r, weight = 1, psi' = 1. There are no regions, so a
// NaN residual propagates to every operation. At +-inf the weight is 0 but
// psi and psi' are the indeterminate inf/inf, hence NaN. psi redescends, yet
// rho is unbounded (rho_sup() is empty): Cauchy cannot define an S-scale.

#include <cmath>
#include <optional>

namespace morlith_core::rho {

class Cauchy final {
 public:
  explicit Cauchy(double c) : c_(c) {}

  double c() const { return c_; }

  double rho(double r) const { return std::log(u(r) + 1.0) * ((c_ * c_) * 0.5); }
  double psi(double r) const { return r / (u(r) + 1.0); }
  double weight(double r) const { return 1.0 / (u(r) + 1.0); }

  double psi_prime(double r) const {
    const double w = u(r);
    return (1.0 - w) / ((w + 1.0) * (w + 1.0));
  }

  double tuning() const { return c_; }
  bool is_redescending() const { return true; }
  std::optional<double> rho_sup() const { return std::nullopt; }

 private:
  // Divide first, then square, so that a large finite r does not overflow.
  double u(double r) const {
    const double q = r / c_;
    return q * q;
  }

  double c_;
};

}  // namespace morlith_core::rho
