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
#include <span>
#include <utility>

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

// A loss may offer rho_sum(x, s): −0.0 + Σᵢ rho(x[i] / s) in index order,
// bit for bit, computed faster than one call per value (the M-scale's loop).
template <class L>
concept RhoSum = requires(const L& loss, std::span<const double> x, double s) {
  { loss.rho_sum(x, s) } -> std::same_as<double>;
};

// A closed choice among several losses (the Python layer's AnyLoss) can hand
// the loss it holds to a function: loss.visit(f) calls f(held_loss). A loop
// over many residuals runs through with_concrete_loss, so that it chooses
// once per loop instead of once per residual and the loss's arithmetic
// inlines into it; any other loss is passed to f as it is.
template <class L>
concept LossChoice = requires(const L& loss) { loss.visit([](const auto&) {}); };

template <class L, class F>
decltype(auto) with_concrete_loss(const L& loss, F&& f) {
  if constexpr (LossChoice<L>) {
    return loss.visit(std::forward<F>(f));
  } else {
    return std::forward<F>(f)(loss);
  }
}

}  // namespace morlith_core::rho
