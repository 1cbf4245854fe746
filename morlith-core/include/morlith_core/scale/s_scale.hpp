#pragma once
// SScale: the M-scale that S-estimation minimises. For residuals x_1 … x_n
// and a loss with bounded ρ it finds the s > 0 with
//
//   (1/n) Σ ρ(x_i / s) = δ,
//
// measured about 0, not about the sample's centre: regression residuals are
// already centred by the fit. δ = sup ρ / 2 gives 50% breakdown.
//
// Fixed point: from the MAD start s_0 = MAD_CONSISTENCY · median|x_i − median x|,
//
//   s_{j+1} = √((mean_i ρ(x_i / s_j)) / δ) · s_j,
//
// stopping when |s_{j+1} − s_j| ≤ tol · s_j (a NaN tol never stops) and
// returning s_{j+1}. At most max_iter updates are made; max_iter = 0 fails as
// soon as the start has passed its test.
//
// Errors, in order: no data → InsufficientData (needed 1); a start that is
// not finite or not > 0 (more than half of the values equal) →
// DegenerateScale; max_iter updates without convergence → NoConvergence with
// max_iter; an update that is not finite or not > 0 (ρ of a NaN residual is
// NaN for an unbounded or Welsch loss) → DegenerateScale; Interrupted when the
// caller's interrupt asks to stop (a negative tol with a huge max_iter never
// ends otherwise). None of the fields is validated here: the S-estimator tests
// the loss and δ before it builds one.

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/rho.hpp"
#include "morlith_core/scale.hpp"
#include "morlith_core/scale/mad.hpp"

namespace morlith_core::scale {

// The median rule of the scale estimators (IEEE total order; the mean of the
// two middle elements for an even count). Reorders `values`, which must not
// be empty.
inline double median(std::span<double> values) { return median_in_place(values); }

template <rho::RhoFunction Loss>
class SScale final {
 public:
  explicit SScale(Loss loss, double delta, double tol, std::uint64_t max_iter)
      : loss_(std::move(loss)), delta_(delta), tol_(tol), max_iter_(max_iter) {}

  const Loss& loss() const { return loss_; }
  double delta() const { return delta_; }
  double tol() const { return tol_; }
  std::uint64_t max_iter() const { return max_iter_; }

  Result<double> scale(std::span<const double> data, Interrupt interrupt = {}) const {
    std::vector<double> work(data.size());
    return scale(data, work, interrupt);
  }

  // The same, with `work` (at least as long as the data) as the only storage
  // of the MAD start: the S-estimator evaluates thousands of scales of n
  // residuals per fit and keeps one buffer for all of them.
  Result<double> scale(std::span<const double> data, std::span<double> work, Interrupt interrupt = {}) const {
    // The start is exactly the normal-consistent MAD, with its own empty and
    // degenerate tests, which come first here too.
    const Result<double> start = Mad(MAD_CONSISTENCY).scale(data, work);
    if (!start) return start.error();
    return rho::with_concrete_loss(loss_, [&](const auto& loss) { return iterate(loss, data, *start, interrupt); });
  }

 private:
  template <class ConcreteLoss>
  Result<double> iterate(const ConcreteLoss& loss, std::span<const double> data, double s,
                         Interrupt interrupt) const {
    const auto count = static_cast<double>(data.size());
    for (std::uint64_t updates = 0;; ++updates) {
      if (updates == max_iter_) return RobustError::no_convergence(max_iter_);
      if (interrupt.requested(data.size() + 1)) return RobustError::interrupted();
      // −0.0 is the additive identity, so a sum of zeros keeps its sign.
      double rho_sum = -0.0;
      if constexpr (rho::RhoSum<ConcreteLoss>) {
        rho_sum = loss.rho_sum(data, s);
      } else {
        for (const double x : data) rho_sum += loss.rho(x / s);
      }
      const double next = std::sqrt((rho_sum / count) / delta_) * s;
      if (!(std::isfinite(next) && next > 0.0)) return RobustError::degenerate_scale();
      if (s * tol_ >= std::fabs(next - s)) return next;
      s = next;
    }
  }

  Loss loss_;
  double delta_;
  double tol_;
  std::uint64_t max_iter_;
};

}  // namespace morlith_core::scale
