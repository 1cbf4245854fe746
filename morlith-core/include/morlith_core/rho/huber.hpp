#pragma once
// Huber: quadratic in the middle, linear in the tails; the minimax loss for
// contaminated normal data. With k = 1.345 it keeps 95% efficiency at the
// normal model. t = |r|, and 0 < k < inf is the caller's invariant.
//
//   rho(r)    = r^2 / 2                    for t <= k
//             = k t - k^2 / 2              for t >  k
//   psi(r)    = clamp(r, -k, k)
//   weight(r) = min(1, k / t)              (1 at r = +-0, 0 at +-inf)
//   psi'(r)   = 1 for t <= k, else 0       (the kink itself counts as inside)
//
// At 0: rho = 0, psi = r (psi(-0) = -0), weight = 1, psi' = 1.
// Region tests are written `k >= t`, so a NaN residual, for which every
// comparison is false, falls into the outer region: rho(NaN) and psi(NaN) are
// NaN, psi'(NaN) = 0, and weight(NaN) = 1 because a NaN quotient k/t does not
// win the minimum. psi never redescends and rho is unbounded.

#include <cmath>
#include <optional>

namespace morlith_core::rho {

class Huber final {
 public:
  explicit Huber(double k) : k_(k) {}

  double k() const { return k_; }

  double rho(double r) const {
    const double t = std::fabs(r);
    if (k_ >= t) return (r * r) * 0.5;
    return (k_ * k_) * (-0.5) + t * k_;
  }

  double psi(double r) const {
    // Hand-written clamp rather than std::clamp/std::max: those pick a bound
    // for a NaN argument, and psi(NaN) must stay NaN (and psi(-0) stay -0).
    const double lower = r < -k_ ? -k_ : r;
    return lower > k_ ? k_ : lower;
  }

  double weight(double r) const {
    if (r == 0.0) return 1.0;
    const double q = k_ / std::fabs(r);
    return q < 1.0 ? q : 1.0;  // a NaN quotient loses the comparison: 1
  }

  double psi_prime(double r) const { return k_ >= std::fabs(r) ? 1.0 : 0.0; }

  double tuning() const { return k_; }
  bool is_redescending() const { return false; }
  std::optional<double> rho_sup() const { return std::nullopt; }

 private:
  double k_;
};

}  // namespace morlith_core::rho
