#pragma once
// MScatter: a monotone M-estimate of multivariate location and scatter.
//
// From the coordinatewise median μ and Σ = diag(MAD_j²) (MAD with consistency
// 1.482602218505602), each iteration weights every row by the loss weight of
// its Mahalanobis distance relative to the median distance,
//
//   d_i = √((x_i − μ)ᵀ Σ⁻¹ (x_i − μ)),   w_i = loss.weight(d_i / median(d)),
//
// and takes the weighted mean and covariance (divisor Σ w_i),
//
//   μ′ = Σ w_i x_i / Σ w_i,   S = Σ w_i (x_i − μ′)(x_i − μ′)ᵀ / Σ w_i,
//
// then calibrates S so that the median squared distance under (μ′, S) is
// c50 = χ²_p(0.5), the value it has for normal data: S ← S · median(d′²) / c50.
// Dividing the distances by their median makes the weights scale-free, and the
// calibration makes Σ consistent at the normal model whatever the loss. It
// stops when the relative change
//
//   δ = √((‖μ′ − μ‖² + ‖S − Σ‖²_F) / (‖μ‖² + ‖Σ‖²_F + 1e-30))
//
// is at most tol, measured in the data's own origin and unit: the fit runs on
// the data moved to the origin of its far columns and rescaled to its unit
// 2^e (data_frame.hpp), and moves back. So the estimate does not depend on the
// units (x·2^k gives 2^k μ and 4^k Σ, bit for bit, while both stay normal),
// and data far from the origin give the fit of the same values moved exactly
// to the origin, moved back, where sums at the offset would round and δ's
// ‖μ‖² would swamp the change. Data near the origin in the unit 1 (standard
// normal data among them) run as they are. The result's weights are the ones that produced it, computed
// from the previous estimate. With a monotone loss the breakdown point is only
// about 1/(p + 1): one far-out row per dimension can carry the estimate away.
// With the least-squares loss every weight is 1 and the fit is the calibrated
// sample covariance (divisor n) about the column means after two iterations.
//
// A row with an infinite coordinate (and no NaN) lies infinitely far out: its
// distance is +inf in every step (distances.hpp, far_distance), so every loss
// but least squares gives it weight 0, and a row of weight 0 without a NaN is
// left out of the weighted sums (where 0 · inf would be NaN). Least squares
// gives it weight 1, and the fit then fails: no finite estimate exists.
//
// The summation orders are fixed so that results repeat bit for bit: the
// weighted sums run over the rows in order, each entry as product + sum; the
// four sums of δ run in index order (a matrix row by row) from −0.0.
//
// Failures, in this order: SingularMatrix when x has no columns;
// InsufficientData(p + 1, n) for fewer than p + 1 rows; DegenerateScale for a
// column whose MAD is zero or not finite; NoConvergence(0) when max_iter is 0
// (after the start, so a constant column still reports DegenerateScale); then
// per iteration SingularMatrix when the current or the new scatter is not
// positive definite, DegenerateScale when the median distance or the weight
// sum is not finite and > 0; NoConvergence(max_iter); Interrupted when the
// caller asks to stop. No setting is validated: a negative or NaN tol never
// converges.

#include <Eigen/Core>
#include <cstdint>
#include <utility>

#include "morlith/multivariate/data_frame.hpp"
#include "morlith/multivariate/scatter_fit.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/rho.hpp"

namespace morlith::multivariate::m_scatter {

namespace internal {

// The loss-independent steps, compiled once in m_scatter.cpp.

struct Estimate {
  Eigen::VectorXd location;  // p
  Eigen::MatrixXd scatter;   // p × p
};

// The shape checks, then the coordinatewise median and diag(MAD²).
morlith_core::Result<Estimate> start(Eigen::Ref<const Eigen::MatrixXd> x);

// The distances of all rows under `current`, divided by their median
// (SingularMatrix for a scatter that is not positive definite,
// DegenerateScale for a median that is not finite and > 0).
morlith_core::Result<Eigen::VectorXd> relative_distances(Eigen::Ref<const Eigen::MatrixXd> x, const Estimate& current);

// The weighted mean and scatter, calibrated to the median c50
// (DegenerateScale for a weight sum that is not finite and > 0,
// SingularMatrix for a new scatter that is not positive definite).
morlith_core::Result<Estimate> weighted_step(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& w, double c50);

// δ, the relative change from `before` to `after`.
double relative_change(const Estimate& before, const Estimate& after);

// The result record of a converged estimate.
morlith_core::Result<ScatterFit> converged(Eigen::Ref<const Eigen::MatrixXd> x, Estimate estimate, Eigen::VectorXd w);

// χ²_p(0.5).
double chi2_median(Eigen::Index p);

// A fit of the data moved into `frame`, in the data's coordinates.
morlith_core::Result<ScatterFit> moved_back(const multivariate::internal::DataFrame& frame, ScatterFit fit);

}  // namespace internal

template <morlith_core::rho::RhoFunction Loss>
struct MScatter {
  Loss loss;               // its weight() turns relative distances into row weights
  double tol;              // on the relative change δ
  std::uint64_t max_iter;  // iterations allowed

  morlith_core::Result<ScatterFit> fit(Eigen::Ref<const Eigen::MatrixXd> x,
                                       morlith_core::Interrupt interrupt = {}) const {
    auto started = internal::start(x);
    if (!started) return started.error();
    const multivariate::internal::DataFrame frame =
        multivariate::internal::DataFrame::of(x, started->location, /*rescale=*/true);
    if (!frame.moves()) return iterate(x, std::move(*started), interrupt);
    internal::Estimate start{frame.location_in(started->location), frame.scatter_in(started->scatter)};
    auto fitted = iterate(frame.data(x), std::move(start), interrupt);
    if (!fitted) return fitted.error();
    return internal::moved_back(frame, std::move(*fitted));
  }

 private:
  morlith_core::Result<ScatterFit> iterate(Eigen::Ref<const Eigen::MatrixXd> x, internal::Estimate current,
                                           morlith_core::Interrupt interrupt) const {
    using morlith_core::RobustError;
    const double c50 = internal::chi2_median(x.cols());
    const auto work = static_cast<std::uint64_t>(x.rows() * (x.cols() + 1) * (x.cols() + 4));

    // Counting completed iterations from 0 keeps the loop finite even when
    // max_iter is the largest count; max_iter = 0 ends right after the start.
    for (std::uint64_t done = 0; done < max_iter; ++done) {
      if (interrupt.requested(work)) return RobustError::interrupted();
      auto relative = internal::relative_distances(x, current);
      if (!relative) return relative.error();
      Eigen::VectorXd w(x.rows());
      // relative holds d_i / median(d), each a true division.
      for (Eigen::Index i = 0; i < x.rows(); ++i) w[i] = loss.weight((*relative)[i]);
      auto next = internal::weighted_step(x, w, c50);
      if (!next) return next.error();
      const double delta = internal::relative_change(current, *next);
      current = std::move(*next);
      // Written as delta <= tol so that a NaN on either side never stops.
      if (delta <= tol) return internal::converged(x, std::move(current), std::move(w));
    }
    return RobustError::no_convergence(max_iter);
  }
};

}  // namespace morlith::multivariate::m_scatter

namespace morlith::multivariate {
using m_scatter::MScatter;
}  // namespace morlith::multivariate
