#pragma once
// Hampel three-part redescending loss: linear psi up to a, flat up to b, a
// straight descent to 0 at c, and 0 beyond. The classic choice is
// (a, b, c) = (2, 4, 8). t = |r|, s = sign(r); all constants finite with
// 0 < a <= b < c is the caller's invariant.
//
//   psi(r)    = s t                             for t <= a
//             = s a                             for a < t <= b
//             = s a (c - t) / (c - b)           for b < t <= c
//             = 0                               for t > c
//   rho(r)    = r^2 / 2                         for t <= a
//             = a t - a^2 / 2                   for a < t <= b
//             = a/(c-b) [c (t - b) - (t^2 - b^2)/2] + a b - a^2/2
//                                               for b < t <= c
//             = a (b + c - a) / 2               for t > c
//   weight(r) = psi(r) / r: 1, a/t, a (c - t) / ((c - b) t), 0
//   psi'(r)   = 1 for t < a, 0 for a <= t < b, -a/(c - b) for b <= t < c,
//               0 for t >= c
//
// At 0: rho = 0, psi = r (psi(-0) = -0), weight = 1, psi' = 1. rho, psi and
// weight count each boundary with the inner piece; psi' takes the outer
// one-sided derivative at a kink, so at t = a it is already 0. With a = b the
// flat part vanishes and psi' jumps from 1 straight to -a/(c - b).
// Region tests are written `a >= t` (and `t < a` for psi'), so a NaN residual
// falls beyond: rho(NaN) = a (b + c - a) / 2, weight and psi' are 0, while
// psi(NaN) = s * 0 is NaN because the sign of a NaN is NaN.

#include <cmath>
#include <optional>

namespace morlith_core::rho {

class Hampel final {
 public:
  explicit Hampel(double a, double b, double c) : a_(a), b_(b), c_(c) {}

  double a() const { return a_; }
  double b() const { return b_; }
  double c() const { return c_; }

  double rho(double r) const {
    const double t = std::fabs(r);
    if (a_ >= t) return (r * r) * 0.5;
    if (b_ >= t) return (a_ * a_) * (-0.5) + t * a_;
    if (c_ >= t) {
      const double h = (r * r - b_ * b_) * (-0.5) + (t - b_) * c_;
      const double l = (a_ * a_) * (-0.5) + a_ * b_;
      return h * (a_ / (c_ - b_)) + l;
    }
    return sup();
  }

  double psi(double r) const {
    // The sign is applied to the magnitude so that psi is odd exactly,
    // psi(-0) = -0, and a NaN residual yields NaN rather than the outer 0.
    const double s = std::isnan(r) ? r : std::copysign(1.0, r);
    return s * magnitude(std::fabs(r));
  }

  double weight(double r) const {
    const double t = std::fabs(r);
    if (a_ >= t) return 1.0;
    if (b_ >= t) return a_ / t;
    if (c_ >= t) return (a_ * (c_ - t)) / ((c_ - b_) * t);
    return 0.0;
  }

  double psi_prime(double r) const {
    const double t = std::fabs(r);
    if (t < a_) return 1.0;
    if (t < b_) return 0.0;
    if (t < c_) return (-a_) / (c_ - b_);
    return 0.0;
  }

  double tuning() const { return a_; }
  bool is_redescending() const { return true; }
  std::optional<double> rho_sup() const { return sup(); }

 private:
  double magnitude(double t) const {
    if (a_ >= t) return t;
    if (b_ >= t) return a_;
    if (c_ >= t) return (a_ * (c_ - t)) / (c_ - b_);
    return 0.0;
  }

  double sup() const { return ((b_ + c_) - a_) * (0.5 * a_); }

  double a_;
  double b_;
  double c_;
};

}  // namespace morlith_core::rho
