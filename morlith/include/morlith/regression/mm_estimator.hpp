#pragma once
// MMEstimator: regression MM-estimation, an S-estimate refined by a
// fixed-scale M-step.
//
// The S stage (SEstimator, with its own loss, δ, n_subsamples, seed, tol and
// max_iter) gives a 50% breakdown start β₀ and the scale s. Holding s fixed,
// the M stage then repeats, from β₀,
//
//   wᵢ = m_loss.weight(rᵢ / s),   β′ = weighted_least_squares(X, y, w)
//
// until ‖β′ − β‖₂ / (‖β′‖₂ + 1e-12) ≤ tol, exactly the iteration of
// MEstimator. With a redescending m_loss (the biweight with c = 4.685) the
// iteration descends from the S-estimate into the nearest minimum of
// Σ ρ(rᵢ/s): the breakdown point of the start is kept, and the efficiency at
// the normal is that of m_loss (95%). An unbounded m_loss is accepted, but
// then the fit inherits the M-estimator's sensitivity to leverage.
//
// The record reports the S stage's scale and breakdown point, m_loss as its
// loss, and weights m_loss.weight(rᵢ/s) of the returned residuals.
//
// fit(x, y) fails with, in this order: every failure of the S stage
// (UnboundedRho, InvalidTuning, DimensionMismatch, SingularMatrix,
// InsufficientData, SubsampleFailed, DegenerateScale); NoConvergence(0) when
// max_iter is 0; a failure of an M-stage solve (SingularMatrix when too many
// weights vanish, InvalidWeight); NoConvergence(max_iter); Interrupted when
// the caller asks to stop.

#include <Eigen/Core>
#include <cstdint>
#include <utility>

#include "morlith/estimator.hpp"
#include "morlith/regression/s_estimator.hpp"
#include "morlith/wls.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/rho.hpp"

namespace morlith::regression::mm_estimator {

template <morlith_core::rho::RhoFunction SLoss, morlith_core::rho::RhoFunction MLoss>
struct MMEstimator {
  SEstimator<SLoss> s_stage;  // run with its own seed and settings
  MLoss m_loss;               // the loss of the M stage
  double tol;                 // relative change of β that ends the M stage
  std::uint64_t max_iter;     // M-stage iterations allowed

  morlith_core::Result<estimator::RegressionFit<MLoss>> fit(Eigen::Ref<const Eigen::MatrixXd> x,
                                                           Eigen::Ref<const Eigen::VectorXd> y,
                                                           morlith_core::Interrupt interrupt = {}) const {
    auto start = s_stage.fit_from_seed(x, y, s_stage.seed, interrupt);
    if (!start) return start.error();
    return m_step(x, y, std::move(start->coefficients), start->scale, start->breakdown_point, interrupt);
  }

  // The fixed-scale M iteration from beta, reporting s and breakdown_point.
  morlith_core::Result<estimator::RegressionFit<MLoss>> m_step(Eigen::Ref<const Eigen::MatrixXd> x,
                                                              Eigen::Ref<const Eigen::VectorXd> y,
                                                              Eigen::VectorXd beta, double s,
                                                              double breakdown_point,
                                                              morlith_core::Interrupt interrupt = {}) const {
    const auto work = static_cast<std::uint64_t>(x.rows()) * static_cast<std::uint64_t>(2 * (x.cols() + 1) * (x.cols() + 1));
    wls::Workspace workspace;
    Eigen::VectorXd residuals = y - x * beta;
    Eigen::VectorXd weights(residuals.size());
    for (std::uint64_t iteration = 0; iteration < max_iter; ++iteration) {
      if (interrupt.requested(work)) return morlith_core::RobustError::interrupted();
      set_weights(residuals, s, weights);
      auto next = wls::weighted_least_squares(x, y, weights, workspace);
      if (!next) return next.error();
      const double change = (*next - beta).norm();
      const double size = next->norm() + 1e-12;
      beta = std::move(*next);
      residuals.noalias() = y - x * beta;
      if (tol >= change / size) {
        set_weights(residuals, s, weights);
        return estimator::RegressionFit<MLoss>{std::move(beta), std::move(residuals), std::move(weights), m_loss, s,
                                               breakdown_point};
      }
    }
    // With max_iter = 0 this is reached at once, as NoConvergence(0).
    return morlith_core::RobustError::no_convergence(max_iter);
  }

 private:
  void set_weights(const Eigen::VectorXd& residuals, double s, Eigen::VectorXd& weights) const {
    // A division by s, not a product with 1/s: the two differ in the last bit.
    morlith_core::rho::with_concrete_loss(m_loss, [&](const auto& loss) {
      for (Eigen::Index i = 0; i < residuals.size(); ++i) weights[i] = loss.weight(residuals[i] / s);
    });
  }
};

}  // namespace morlith::regression::mm_estimator

namespace morlith::regression {
using mm_estimator::MMEstimator;
}  // namespace morlith::regression
