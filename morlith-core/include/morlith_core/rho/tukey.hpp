#pragma once
// TukeyBiweight (bisquare): a smooth redescending loss with bounded rho; the
// usual loss of S- and MM-estimation. c = 4.685 gives 95% efficiency at the
// normal model, c = 1.547 a 50% breakdown S-scale. t = |r|, u = (r/c)^2, and
// 0 < c < inf is the caller's invariant.
//
//   rho(r)    = c^2/6 * (1 - (1 - u)^3)     for t <= c,   c^2/6 beyond
//   psi(r)    = r (1 - u)^2                 for t <= c,   0 beyond
//   weight(r) = (1 - u)^2                   for t <= c,   0 beyond
//   psi'(r)   = (1 - u)(1 - 5u)             for t <= c,   0 beyond
//
// At 0: rho = 0, psi = r, weight = 1, psi' = 1. At t = c (inside, u = 1) psi,
// weight and psi' are already 0 and rho reaches its supremum c^2/6.
// Region tests are written `c >= t`, so a NaN residual falls beyond: rho(NaN)
// is c^2/6 and psi, weight and psi' are 0 - a NaN residual is treated as an
// infinitely gross outlier, which is what a bounded loss does with any
// unusable observation.

#include <cmath>
#include <optional>
#include <span>

namespace morlith_core::rho {

namespace internal {
double tukey_rho_sum(double c, std::span<const double> x, double s);
}  // namespace internal

class TukeyBiweight final {
 public:
  explicit TukeyBiweight(double c) : c_(c) {}

  double c() const { return c_; }

  double rho(double r) const {
    const double sup = (c_ * c_) / 6.0;
    if (inside(r)) {
      const double v = 1.0 - u(r);
      return sup * (1.0 - (v * v) * v);
    }
    return sup;
  }

  double psi(double r) const {
    if (inside(r)) {
      const double v = 1.0 - u(r);
      return (v * v) * r;
    }
    return 0.0;
  }

  double weight(double r) const {
    if (inside(r)) {
      const double v = 1.0 - u(r);
      return v * v;
    }
    return 0.0;
  }

  double psi_prime(double r) const {
    if (inside(r)) {
      const double w = u(r);
      return (w * (-5.0) + 1.0) * (1.0 - w);
    }
    return 0.0;
  }

  // −0.0 + Σᵢ rho(x[i] / s), summed in index order: bit for bit the sum of
  // the rho values one by one. The M-scale of S-estimation spends nearly all
  // its time here, so on x86-64 with AVX the values are computed four at a
  // time, branch-free (min(u, 1) in place of the region test gives the same
  // values: u ≤ 1 exactly when |r| ≤ c, and a NaN u selects 1, hence sup ρ).
  double rho_sum(std::span<const double> x, double s) const { return internal::tukey_rho_sum(c_, x, s); }

  double tuning() const { return c_; }
  bool is_redescending() const { return true; }
  std::optional<double> rho_sup() const { return (c_ * c_) / 6.0; }

 private:
  // False for NaN, which therefore lands beyond.
  bool inside(double r) const { return c_ >= std::fabs(r); }

  // Divide first, then square: (r/c)^2 stays finite for any finite r whose
  // square alone would overflow.
  double u(double r) const {
    const double q = r / c_;
    return q * q;
  }

  double c_;
};

}  // namespace morlith_core::rho
