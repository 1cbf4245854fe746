#pragma once
// M-estimate of location by iteratively reweighted averaging.
//
// With the scale s fixed at scale.scale(data) and the start at the median,
//
//   theta <- sum_i w_i x_i / sum_i w_i,   w_i = loss.weight((x_i - theta) / s),
//
// until |theta' - theta| <= tol * s. Holding s fixed (rather than re-solving
// for it each step, as Huber's Proposal 2 does) makes each step a plain
// weighted mean and the fixed point the root of sum psi((x_i - theta)/s).
//
// Failures: InsufficientData(1, 0) for an empty sample; the scale's own error,
// unchanged; SingularMatrix when an iterate is not finite (for example when a
// redescending loss gives every point weight 0); NoConvergence(max_iter) when
// max_iter steps are not enough; Interrupted when the caller asks to stop. Neither setting is validated: max_iter = 0
// always ends in NoConvergence(0), and a negative or NaN tol never converges.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/rho.hpp"
#include "morlith_core/scale.hpp"

namespace morlith::location {

struct MLocationConfig {
  double tol;              // relative to the scale
  std::uint64_t max_iter;  // iterations allowed
};

struct MLocationEstimate {
  double estimate;
  double scale;             // the fixed scale that standardised the residuals
  std::uint64_t iterations; // the step that met the tolerance, counting from 1
};

namespace internal {

// One reweighting step: sum w_i x_i / sum w_i, both sums in index order from +0.
template <morlith_core::rho::RhoFunction Loss>
double reweighted_mean(std::span<const double> data, const Loss& loss, double theta, double s) {
  double weight_sum = 0.0;
  double weighted_sum = 0.0;
  for (const double x : data) {
    const double w = loss.weight((x - theta) / s);
    weight_sum += w;
    weighted_sum += x * w;
  }
  return weighted_sum / weight_sum;
}

// The scale of the sample, stoppable when the scale takes the caller's token.
template <morlith_core::scale::ScaleEstimator Scale>
morlith_core::Result<double> scale_of(const Scale& scale, std::span<const double> data,
                                      morlith_core::Interrupt interrupt) {
  if constexpr (requires { scale.scale(data, interrupt); }) {
    return scale.scale(data, interrupt);
  } else {
    return scale.scale(data);
  }
}

}  // namespace internal

template <morlith_core::rho::RhoFunction Loss, morlith_core::scale::ScaleEstimator Scale>
morlith_core::Result<MLocationEstimate> m_location(std::span<const double> data, const Loss& loss,
                                                   const Scale& scale, const MLocationConfig& config,
                                                   morlith_core::Interrupt interrupt = {}) {
  using morlith_core::RobustError;
  if (data.empty()) return RobustError::insufficient_data(1, 0);
  // On a huge sample the scale and the starting median are the long parts.
  const morlith_core::Result<double> s = internal::scale_of(scale, data, interrupt);
  if (!s) return s.error();
  std::vector<double> copy(data.begin(), data.end());
  // Only the median is needed, not the sorted copy: a selection serves.
  const morlith_core::Result<double> median = morlith_core::median_in_place(copy, interrupt);
  if (!median) return median.error();
  double theta = *median;
  const double tolerance = config.tol * *s;
  // Counting completed steps from 0 keeps the loop finite even when max_iter
  // is the largest count.
  for (std::uint64_t done = 0; done < config.max_iter; ++done) {
    if (interrupt.requested(data.size() + 1)) return RobustError::interrupted();
    const double next = internal::reweighted_mean(data, loss, theta, *s);
    if (!std::isfinite(next)) return RobustError::singular_matrix();
    // Written as tolerance >= distance so that a NaN tolerance never stops.
    if (tolerance >= std::abs(next - theta)) return MLocationEstimate{next, *s, done + 1};
    theta = next;
  }
  return RobustError::no_convergence(config.max_iter);
}

}  // namespace morlith::location
