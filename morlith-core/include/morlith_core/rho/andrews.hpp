#pragma once
// Andrews (sine wave): psi is one arch of a sine and vanishes beyond pi c.
// c = 1.339 gives 95% efficiency at the normal model. t = |r|, L = pi c, and
// 0 < c < inf is the caller's invariant.
//
//   rho(r)    = c^2 (1 - cos(r/c))      for t <= L,   2 c^2 beyond
//   psi(r)    = c sin(r/c)              for t <= L,   0 beyond
//   weight(r) = c sin(r/c) / r          for t <= L,   0 beyond
//   psi'(r)   = cos(r/c)                for t <= L,   0 beyond
//
// At 0: rho = 0, psi = r (up to rounding), psi' = 1, and weight = 1 exactly
// (tested first, since sin(r/c) c / r is 0/0 there). t = L still counts as
// inside. Region tests are written `L >= t`, so a NaN residual falls beyond:
// rho(NaN) = 2 c^2 and psi, weight and psi' are 0.

#include <cmath>
#include <optional>

namespace morlith_core::rho {

class Andrews final {
 public:
  explicit Andrews(double c) : c_(c) {}

  double c() const { return c_; }

  double rho(double r) const {
    if (inside(r)) return (c_ * c_) * (1.0 - std::cos(r / c_));
    return (c_ * c_) * 2.0;
  }

  double psi(double r) const {
    if (inside(r)) return std::sin(r / c_) * c_;
    return 0.0;
  }

  double weight(double r) const {
    if (r == 0.0) return 1.0;
    if (inside(r)) return (std::sin(r / c_) * c_) / r;
    return 0.0;
  }

  double psi_prime(double r) const {
    if (inside(r)) return std::cos(r / c_);
    return 0.0;
  }

  double tuning() const { return c_; }
  bool is_redescending() const { return true; }
  std::optional<double> rho_sup() const { return (c_ + c_) * c_; }

 private:
  static constexpr double PI = 3.141592653589793;

  // False for NaN, which therefore lands beyond.
  bool inside(double r) const { return PI * c_ >= std::fabs(r); }

  double c_;
};

}  // namespace morlith_core::rho
