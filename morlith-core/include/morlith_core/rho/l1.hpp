#pragma once
// L1: the absolute-value loss, whose location estimate is the median.
//
//   rho(r)       = |r|
//   psi(r)       = sign(r)          (+1 or -1; +0 at r = +-0)
//   weight(r)    = 1 / |r|          (1 at r = +-0 by convention, 0 at +-inf)
//   psi'(r)      = 0                (the jump at 0 is not a derivative)
//
// At 0: rho = 0, psi = +0 for both signed zeros (the subgradient's midpoint,
// not a signed value), weight = 1 so that an exact fit is not divided by zero.
// A NaN residual gives NaN from rho, psi and weight; psi' stays 0. There is
// no tuning constant (tuning() is NaN), psi does not redescend and rho is
// unbounded.

#include <cmath>
#include <limits>
#include <optional>

namespace morlith_core::rho {

class L1 final {
 public:

  double rho(double r) const { return std::fabs(r); }

  double psi(double r) const {
    if (r == 0.0) return 0.0;  // +0 for -0 too: sign(0) has no sign
    if (std::isnan(r)) return r;
    return std::copysign(1.0, r);
  }

  double weight(double r) const {
    if (r == 0.0) return 1.0;
    return 1.0 / std::fabs(r);
  }

  double psi_prime(double /*r*/) const { return 0.0; }

  double tuning() const { return std::numeric_limits<double>::quiet_NaN(); }
  bool is_redescending() const { return false; }
  std::optional<double> rho_sup() const { return std::nullopt; }
};

}  // namespace morlith_core::rho
