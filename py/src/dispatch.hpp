#pragma once
// AnyLoss and AnyScale: the closed choices of loss and scale that the Python
// layer hands to the estimators.
//
// The estimators are templates over a loss and a scale; instantiating them on
// every user-selectable combination would multiply build time, so they are
// instantiated once, on these two types. Each holds one core loss or scale by
// value and forwards every operation to it: one branch on the alternative and
// a direct (inlinable) call, no allocation, no virtual call.

#include <optional>
#include <span>
#include <variant>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/rho.hpp"
#include "morlith_core/rho/all.hpp"
#include "morlith_core/scale.hpp"
#include "morlith_core/scale/huber_proposal2.hpp"
#include "morlith_core/scale/mad.hpp"
#include "morlith_core/scale/qn.hpp"
#include "morlith_core/scale/sn.hpp"

namespace sarvek_py::dispatch {

class AnyLoss final {
 public:
  // In the order least squares, L1, Huber, Tukey biweight, Cauchy, Welsch,
  // Andrews, Hampel.
  using Variant = std::variant<morlith_core::rho::LeastSquares, morlith_core::rho::L1, morlith_core::rho::Huber,
                               morlith_core::rho::TukeyBiweight, morlith_core::rho::Cauchy, morlith_core::rho::Welsch,
                               morlith_core::rho::Andrews, morlith_core::rho::Hampel>;

  template <class Loss>
  AnyLoss(Loss loss) : loss_(std::move(loss)) {}  // NOLINT: implicit by design

  double rho(double r) const {
    return std::visit([r](const auto& loss) { return loss.rho(r); }, loss_);
  }
  double psi(double r) const {
    return std::visit([r](const auto& loss) { return loss.psi(r); }, loss_);
  }
  double weight(double r) const {
    return std::visit([r](const auto& loss) { return loss.weight(r); }, loss_);
  }
  double psi_prime(double r) const {
    return std::visit([r](const auto& loss) { return loss.psi_prime(r); }, loss_);
  }
  double tuning() const {
    return std::visit([](const auto& loss) { return loss.tuning(); }, loss_);
  }
  bool is_redescending() const {
    return std::visit([](const auto& loss) { return loss.is_redescending(); }, loss_);
  }
  std::optional<double> rho_sup() const {
    return std::visit([](const auto& loss) { return loss.rho_sup(); }, loss_);
  }

  const Variant& variant() const { return loss_; }

  // Calls f with the held core loss: one dispatch for a whole loop
  // (morlith_core::rho::with_concrete_loss).
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), loss_);
  }

 private:
  Variant loss_;
};

static_assert(morlith_core::rho::RhoFunction<AnyLoss>);
static_assert(morlith_core::rho::LossChoice<AnyLoss>);

class AnyScale final {
 public:
  // In the order MAD, Qn, Sn, Huber's Proposal 2.
  using Variant = std::variant<morlith_core::scale::Mad, morlith_core::scale::Qn, morlith_core::scale::Sn,
                               morlith_core::scale::HuberProposal2>;

  template <class Scale>
  AnyScale(Scale scale) : scale_(std::move(scale)) {}  // NOLINT: implicit by design

  morlith_core::Result<double> scale(std::span<const double> data, morlith_core::Interrupt interrupt = {}) const {
    return std::visit([data, interrupt](const auto& scale) { return scale.scale(data, interrupt); }, scale_);
  }

  const Variant& variant() const { return scale_; }

 private:
  Variant scale_;
};

static_assert(morlith_core::scale::ScaleEstimator<AnyScale>);

}  // namespace sarvek_py::dispatch
