#pragma once
// SEstimator: regression S-estimation by FAST-S.
//
// The S-estimate is the β that minimises the M-scale s(β) of the residuals
// y − Xβ, the s solving (1/n) Σ ρ(rᵢ/s) = δ (SScale). With a bounded ρ and
// δ = sup ρ / 2 it resists up to half of the rows being arbitrary, in y and
// in X alike: breakdown point min(δ/sup ρ, 1 − δ/sup ρ). The price is a low
// Gaussian efficiency (28.7% for the biweight with c = 1.547), which is why
// MMEstimator starts from it rather than stopping at it.
//
// The minimum is searched by the resampling engine (subsample.hpp) with
//   objective(β) = s(β), the M-scale of r = y − Xβ
//   step(β)      = weighted least squares of y on X with wᵢ = weight(rᵢ/s(β))
// (one IRLS step of the scale minimisation), ResampleConfig {tol, max_iter,
// n_subsamples, n_best = 5, initial_steps = 2}. A bounded ρ gives a residual
// of ±∞ (and, for all but Welsch, a NaN) the weight 0, and the solver leaves
// a row of weight 0 out whatever its values, so an infinite response is
// trimmed exactly like a huge finite one. The returned scale is the
// criterion of the winning candidate, not recomputed; the weights are
// weight(rᵢ/s) of its residuals, so a biweight gives 0 beyond c·s.
//
// fit_from_seed(x, y, seed) fails with, in this order: UnboundedRho (the loss
// has no sup ρ, whatever δ is); InvalidTuning(δ) unless 0 < δ < +∞ and δ <
// sup ρ; DimensionMismatch, SingularMatrix (p = 0), InsufficientData (n < p);
// SubsampleFailed when n_subsamples is 0 or no candidate survives (the
// M-scale's own failures on a candidate, and singular subsets, are discarded
// by the search; so is a candidate whose step reaches non-finite
// coefficients, see concentrate); DegenerateScale when the best criterion is
// not finite and positive; Interrupted when the caller asks to stop.
//
// The hot loop is a weighted least-squares solve on all n rows and an M-scale
// of n residuals; one fit keeps one solver workspace and one set of residual,
// weight and scale buffers for all of them.

#include <Eigen/Core>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morlith/estimator.hpp"
#include "morlith/regression/subsample.hpp"
#include "morlith/wls.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/rho.hpp"
#include "morlith_core/scale/s_scale.hpp"

namespace morlith::regression::s_estimator {

namespace internal {

// The objective and the step of FAST-S over one data set, with the working
// memory they share. Not copyable: the engine calls it through references.
template <morlith_core::rho::RhoFunction Loss>
class ScaleSearch final {
 public:
  ScaleSearch(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
              const morlith_core::scale::SScale<Loss>& scale, morlith_core::Interrupt interrupt)
      : x_(x), y_(y), scale_(scale), interrupt_(interrupt), residuals_(y.size()), weights_(y.size()),
        work_(static_cast<std::size_t>(y.size())) {}
  ScaleSearch(const ScaleSearch&) = delete;
  ScaleSearch& operator=(const ScaleSearch&) = delete;

  morlith_core::Result<double> criterion(const Eigen::VectorXd& beta) {
    set_residuals(beta);
    return scale_.scale(std::span<const double>(residuals_.data(), residuals_.size()), work_, interrupt_);
  }

  // `s` is criterion(beta), which the engine has just computed.
  morlith_core::Result<Eigen::VectorXd> step(const Eigen::VectorXd& beta, double s) {
    set_residuals(beta);
    morlith_core::rho::with_concrete_loss(scale_.loss(), [&](const auto& loss) {
      for (Eigen::Index i = 0; i < residuals_.size(); ++i) weights_[i] = loss.weight(residuals_[i] / s);
    });
    return wls::weighted_least_squares(x_, y_, weights_, workspace_);
  }

 private:
  void set_residuals(const Eigen::VectorXd& beta) { residuals_.noalias() = y_ - x_ * beta; }

  Eigen::Ref<const Eigen::MatrixXd> x_;
  Eigen::Ref<const Eigen::VectorXd> y_;
  const morlith_core::scale::SScale<Loss>& scale_;
  // A single M-scale with a huge iteration limit can run long by itself.
  morlith_core::Interrupt interrupt_;
  Eigen::VectorXd residuals_;
  Eigen::VectorXd weights_;
  std::vector<double> work_;
  wls::Workspace workspace_;
};

}  // namespace internal

template <morlith_core::rho::RhoFunction Loss>
struct SEstimator {
  Loss loss;                   // bounded ρ of the M-scale
  double delta;                // δ, the target mean of ρ
  std::uint64_t n_subsamples;  // successful elemental fits to collect
  std::uint64_t seed;          // the seed MMEstimator passes to fit_from_seed
  double tol;                  // relative tolerance of the M-scale and of every concentration
  std::uint64_t max_iter;      // M-scale iteration limit and refinement step budget

  morlith_core::Result<estimator::RegressionFit<Loss>> fit_from_seed(Eigen::Ref<const Eigen::MatrixXd> x,
                                                                    Eigen::Ref<const Eigen::VectorXd> y,
                                                                    std::uint64_t fit_seed,
                                                                    morlith_core::Interrupt interrupt = {}) const {
    using morlith_core::RobustError;
    const std::optional<double> rho_sup = loss.rho_sup();
    if (!rho_sup) return RobustError::unbounded_rho();
    // Written so that NaN fails every test.
    if (!(delta > 0.0 && std::isfinite(delta))) return RobustError::invalid_tuning(delta);
    if (!(*rho_sup > delta)) return RobustError::invalid_tuning(delta);

    const morlith_core::scale::SScale<Loss> scale(loss, delta, tol, max_iter);
    const subsample::ResampleConfig config{tol, max_iter, n_subsamples, 5, 2};
    internal::ScaleSearch<Loss> search(x, y, scale, interrupt);
    auto objective = [&search](const Eigen::VectorXd& beta) { return search.criterion(beta); };
    auto step = [&search](const Eigen::VectorXd& beta, double s) { return search.step(beta, s); };
    morlith_core::Result<subsample::Candidate> best =
        subsample::fast_resample(x, y, fit_seed, config, objective, step, interrupt);
    if (!best) return best.error();

    const double s = best->criterion;
    if (!(s > 0.0 && std::isfinite(s))) return RobustError::degenerate_scale();
    Eigen::VectorXd residuals = y - x * best->coefficients;
    Eigen::VectorXd weights(residuals.size());
    for (Eigen::Index i = 0; i < residuals.size(); ++i) weights[i] = loss.weight(residuals[i] / s);
    return estimator::RegressionFit<Loss>{std::move(best->coefficients), std::move(residuals), std::move(weights),
                                          loss, s, breakdown_point()};
  }

  // min(δ/sup ρ, 1 − δ/sup ρ); 0 for a loss without a positive sup ρ.
  double breakdown_point() const {
    const std::optional<double> rho_sup = loss.rho_sup();
    if (!rho_sup || !(*rho_sup > 0.0)) return 0.0;
    const double b = delta / *rho_sup;
    return std::fmin(b, 1.0 - b);  // fmin takes the other operand of a NaN
  }
};

}  // namespace morlith::regression::s_estimator

namespace morlith::regression {
using s_estimator::SEstimator;
}  // namespace morlith::regression
