#pragma once
// MEstimator: regression M-estimation by iteratively reweighted least squares.
//
// The fit starts from ordinary least squares, takes the robust scale s of the
// starting residuals once and holds it fixed, then repeats
//
//   wᵢ = loss.weight(rᵢ / s),   β′ = weighted_least_squares(x, y, w)
//
// until ‖β′ − β‖₂ / (‖β′‖₂ + 1e-12) ≤ tol, comparing each step with the
// coefficients it produced (the 1e-12 keeps an all-zero fit from dividing by
// zero). Fixing s makes each step a weighted least-squares problem with a
// unique answer for a monotone loss, but one outlying design row can still
// carry the fit away: the breakdown point is 0.
//
// fit(x, y) fails with, in this order: the errors of the starting solve
// (DimensionMismatch, SingularMatrix, InsufficientData); those of the scale
// (InsufficientData, DegenerateScale, ...); NoConvergence(0) when max_iter is
// 0; the errors of a reweighted solve (InvalidWeight for a NaN weight,
// SingularMatrix when too many weights vanish); NoConvergence(max_iter);
// Interrupted, before any step, when the caller's interrupt asks to stop.
// tol is not validated: a negative or NaN tol is never met, so with a huge
// max_iter only the interrupt ends the loop early.
//
// The returned residuals and weights belong to the returned coefficients,
// not to the weights of the last solve.

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "morlith/estimator.hpp"
#include "morlith/wls.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/rho.hpp"
#include "morlith_core/scale.hpp"

namespace morlith::regression::m_estimator {

template <morlith_core::rho::RhoFunction Loss, morlith_core::scale::ScaleEstimator Scale>
struct MEstimator {
  Scale scale;             // applied once, to the ordinary least-squares residuals
  Loss loss;               // its weight() drives the reweighting
  double tol;              // relative change of β that counts as converged
  std::uint64_t max_iter;  // reweighting steps allowed

  morlith_core::Result<estimator::RegressionFit<Loss>> fit(Eigen::Ref<const Eigen::MatrixXd> x,
                                                          Eigen::Ref<const Eigen::VectorXd> y,
                                                          morlith_core::Interrupt interrupt = {}) const {
    wls::Workspace workspace;
    Eigen::VectorXd weights = Eigen::VectorXd::Ones(x.rows());
    auto start = wls::weighted_least_squares(x, y, weights, workspace);
    if (!start) return start.error();
    Eigen::VectorXd beta = std::move(*start);
    Eigen::VectorXd residuals = y - x * beta;

    const std::span<const double> start_residuals(residuals.data(), static_cast<std::size_t>(residuals.size()));
    const auto s = scale.scale(start_residuals);
    if (!s) return s.error();

    // One step: the pivoted QR of the weighted design (about n p² flops) and
    // the new residuals.
    const auto rows = static_cast<std::uint64_t>(x.rows());
    const auto cols = static_cast<std::uint64_t>(x.cols());
    const std::uint64_t step_work = rows * (cols + 1) * (cols + 1);
    for (std::uint64_t iteration = 0; iteration < max_iter; ++iteration) {
      if (interrupt.requested(step_work)) return morlith_core::RobustError::interrupted();
      set_weights(residuals, *s, weights);
      auto step = wls::weighted_least_squares(x, y, weights, workspace);
      if (!step) return step.error();
      const double change = (*step - beta).norm();
      const double size = step->norm() + 1e-12;
      beta = std::move(*step);
      residuals.noalias() = y - x * beta;
      if (tol >= change / size) {
        set_weights(residuals, *s, weights);
        return estimator::RegressionFit<Loss>{std::move(beta), std::move(residuals), std::move(weights), loss, *s,
                                              0.0};
      }
    }
    // With max_iter = 0 this is reached right after the scale, as NoConvergence(0).
    return morlith_core::RobustError::no_convergence(max_iter);
  }

 private:
  void set_weights(const Eigen::VectorXd& residuals, double s, Eigen::VectorXd& weights) const {
    // A division by s, not a product with 1/s: the two differ in the last bit.
    for (Eigen::Index i = 0; i < residuals.size(); ++i) weights[i] = loss.weight(residuals[i] / s);
  }
};

}  // namespace morlith::regression::m_estimator

namespace morlith::regression {
using m_estimator::MEstimator;
}  // namespace morlith::regression
