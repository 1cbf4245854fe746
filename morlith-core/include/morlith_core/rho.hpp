#pragma once
// RhoFunction: what an estimator needs of a loss.
//
// A loss is a small immutable value with seven operations. For a standardised
// residual r it gives rho(r), the score psi(r) = rho'(r), the IRLS weight
// psi(r)/r (with its limit at 0) and the curvature psi'(r); and it describes
// itself by its tuning constant (NaN when it has none), whether psi returns
// to 0 for large residuals, and the supremum of rho (empty when unbounded).
//
// The estimators are templates over this concept, so the per-residual calls
// in their loops are direct; the Python layer instantiates them on one closed
// choice of the eight losses below.

#include <concepts>
#include <optional>

namespace morlith_core::rho {

template <class L>
concept RhoFunction = std::copy_constructible<L> && requires(const L& loss, double r) {
  { loss.rho(r) } -> std::same_as<double>;
  { loss.psi(r) } -> std::same_as<double>;
  { loss.weight(r) } -> std::same_as<double>;
  { loss.psi_prime(r) } -> std::same_as<double>;
  { loss.tuning() } -> std::same_as<double>;
  { loss.is_redescending() } -> std::same_as<bool>;
  { loss.rho_sup() } -> std::same_as<std::optional<double>>;
};

}  // namespace morlith_core::rho
