#pragma once
// RegressionFit: the result of the loss-based regression estimators (M, S,
// MM), and the sampling theory it reports.
//
// The record owns everything it reports from: the fitted coefficients, the
// residuals y − Xβ, the final IRLS weights loss.weight(rᵢ / scale), the loss
// of the fit's final stage (by value) and the residual scale. Its theory is
// that of an M-estimator with that loss at the normal model, evaluated by the
// 128-node Gauss–Hermite rule, which every call rebuilds:
//
//   influence_function()  x ↦ ψ(x) / E[ψ′(Z)]  (refers to this record's loss)
//   asymptotic_variance() V = E[ψ(Z)²] / E[ψ′(Z)]²
//   gaussian_efficiency() 1 / V
//   coef_covariance(x)    ŝ² · V · (xᵀx)⁻¹, an approximate covariance of β
//
// None of them can fail. coef_covariance takes whatever design it is given
// (any n′ × q, unrelated to the fit's own shape) and inverts xᵀx by LU with
// partial pivoting without testing it: a singular xᵀx yields infinite, NaN or
// huge entries, returned as they are, and a design with no rows yields such
// entries too. That keeps the operation total; judging the design is the
// caller's business.
//
// A record is moved to its caller and never changed afterwards. Keep it on
// the thread that made it: the loss it owns is not promised to be shareable.

#include <Eigen/Core>
#include <concepts>

#include "morlith_core/rho.hpp"
#include "morlith_core/theory/efficiency.hpp"
#include "morlith_core/theory/influence.hpp"
#include "morlith_core/theory/quadrature.hpp"
#include "morlith_core/theory/variance.hpp"

namespace morlith::estimator {

namespace internal {
// factor · (xᵀx)⁻¹, the inverse taken through a partially pivoted LU.
Eigen::MatrixXd scaled_inverse_gram(Eigen::Ref<const Eigen::MatrixXd> x, double factor);
}  // namespace internal

// A fitted regression that reports its sampling theory. RegressionFit is the
// one model; it is used directly, never through a table of operations.
template <class Fit>
concept RobustEstimator = requires(const Fit& fit, Eigen::Ref<const Eigen::MatrixXd> x) {
  { fit.influence_function()(0.0) } -> std::same_as<double>;
  { fit.asymptotic_variance() } -> std::same_as<double>;
  { fit.gaussian_efficiency() } -> std::same_as<double>;
  { fit.coef_covariance(x) } -> std::same_as<Eigen::MatrixXd>;
};

template <morlith_core::rho::RhoFunction Loss>
struct RegressionFit {
  Eigen::VectorXd coefficients;  // p, in the design's column order
  Eigen::VectorXd residuals;     // n, y − Xβ for these coefficients
  Eigen::VectorXd weights;       // n, loss.weight(rᵢ / scale)
  Loss loss;
  double scale;
  double breakdown_point;

  // The function object refers to this record's loss and must not outlive
  // it; calling this on a temporary record is therefore refused.
  morlith_core::theory::InfluenceFunction<Loss> influence_function() const& {
    return morlith_core::theory::influence_function(loss, morlith_core::theory::QUADRATURE_NODES);
  }
  void influence_function() const&& = delete;

  double asymptotic_variance() const {
    return morlith_core::theory::asymptotic_variance(loss, morlith_core::theory::QUADRATURE_NODES);
  }

  double gaussian_efficiency() const {
    return morlith_core::theory::gaussian_efficiency(loss, morlith_core::theory::QUADRATURE_NODES);
  }

  Eigen::MatrixXd coef_covariance(Eigen::Ref<const Eigen::MatrixXd> x) const {
    return internal::scaled_inverse_gram(x, asymptotic_variance() * (scale * scale));
  }
};

}  // namespace morlith::estimator
