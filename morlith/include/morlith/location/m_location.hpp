#pragma once
// M-estimate of location by iteratively reweighted averaging.
//
// With the scale s fixed at scale.scale(data) and the start at the median,
//
//   theta <- sum_i w_i x_i / sum_i w_i,   w_i = loss.weight((x_i - theta) / s),
//
// until |theta' - theta| <= tol * s, or until the step is within the rounding
// of the step itself (sqrt(n) eps (|theta'| + s)), below which no step can be
// told apart from noise.
// Holding s fixed (rather than re-solving
// for it each step, as Huber's Proposal 2 does) makes each step a plain
// weighted mean and the fixed point the root of sum psi((x_i - theta)/s).
//
// A point whose standardised residual r is infinite (an infinite value, or
// one so far out that r overflows) and which the loss gives no weight counts
// as its limit: x w(r) = s psi(r) x/(x - theta) tends to s psi(+-inf), and its
// weight to 0. So with a bounded psi an infinite value acts as a finite one
// far out, while least squares, whose weight stays 1, still fails on it.
//
// A sample so large that the weighted sum could overflow, or so small that
// products and tol * s could leave the normal range, is scaled and iterated
// as its exact rescaling by a power of two (morlith_core/power_of_two.hpp),
// so the estimate is the same for data in any units. The scale is then taken
// of the rescaled sample, which for the library's scales (all equivariant)
// is the sample's own times that power.
//
// A sample whose median lies more than 2^8 scales from the origin is iterated
// as its values less the median, each exact near it, and the estimate moved
// back by the median once (morlith_core/far_offset.hpp): the estimate of the
// same values moved exactly to the origin, moved back, where the plain sums
// would round at the offset and the steps never settle below tol * s.
//
// Failures: InsufficientData(1, 0) for an empty sample; the scale's own error,
// unchanged; SingularMatrix when an iterate is not finite (for example when a
// redescending loss gives every point weight 0); NoConvergence(max_iter) when
// max_iter steps are not enough; Interrupted when the caller asks to stop. Neither setting is validated: max_iter = 0
// always ends in NoConvergence(0), and a negative or NaN tol never converges.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "morlith_core/far_offset.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/power_of_two.hpp"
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

struct WeightedSums {
  double weights;   // sum_i w_i
  double weighted;  // sum_i x_i w_i, in units of 1/unit
};

// Both sums of a reweighting step, in index order from +0, with every x_i
// multiplied by `unit` (a power of two).
template <morlith_core::rho::RhoFunction Loss>
WeightedSums weighted_sums(std::span<const double> data, const Loss& loss, double theta, double s, double unit) {
  // psi at the largest residual stands for its limit at infinity, which the
  // formulas of Cauchy and Welsch cannot take at infinity itself (inf/inf, 0*inf).
  const double far_above = (s * unit) * loss.psi(std::numeric_limits<double>::max());
  const double far_below = (s * unit) * loss.psi(-std::numeric_limits<double>::max());
  WeightedSums sums{0.0, 0.0};
  for (const double x : data) {
    const double r = (x - theta) / s;
    const double w = loss.weight(r);
    sums.weights += w;
    sums.weighted += std::isinf(r) && w == 0.0 ? (r > 0.0 ? far_above : far_below) : (x * unit) * w;
  }
  return sums;
}

// One reweighting step: sum w_i x_i / sum w_i.
template <morlith_core::rho::RhoFunction Loss>
double reweighted_mean(std::span<const double> data, const Loss& loss, double theta, double s) {
  const WeightedSums sums = weighted_sums(data, loss, theta, s, 1.0);
  if (std::isfinite(sums.weighted) || !std::isfinite(sums.weights) || !(sums.weights > 0.0)) {
    return sums.weighted / sums.weights;
  }
  // Only L1's weights exceed 1 (near the centre), so only its weighted sum
  // can overflow where the mean would not; it is taken again with the values
  // divided by a power of two above the total weight.
  const int exponent = std::ilogb(sums.weights) + 1;
  const WeightedSums scaled = weighted_sums(data, loss, theta, s, std::ldexp(1.0, -exponent));
  return std::ldexp(scaled.weighted / scaled.weights, exponent);
}

// The weighted sum reaches about n times the largest magnitude; the residuals
// twice it. Below, tol * s and the terms of far points (about k s for Huber)
// must stay normal; from 2^-300 they do for a scale down to 2^-660 of the
// largest value.
inline morlith_core::ExponentBand location_band(std::size_t n) {
  return {-300, 1020 - static_cast<int>(std::bit_width(n))};
}

// `values` less `origin`, in their order, into `storage`.
inline std::span<const double> moved(std::span<const double> values, double origin, std::vector<double>& storage) {
  for (std::size_t i = 0; i < values.size(); ++i) storage[i] = values[i] - origin;
  return storage;
}

// Whether a step has converged: within the tolerance, or within the rounding
// of the step itself, below which no step can be told apart from noise (a
// sample far from the origin beside a small tol * s, or a tol near 0). A
// weighted mean of n values about theta, each within a few scales of it,
// rounds by about sqrt(n) eps (|theta| + s). Written as tolerance >= step so
// that a NaN tolerance never stops; a negative one never does either.
inline bool converged(double step, double tolerance, double rounding) {
  return tolerance >= step || (tolerance >= 0.0 && step <= rounding);
}

inline double step_rounding(std::size_t n, double estimate, double s) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  return eps * std::sqrt(static_cast<double>(n)) * (std::abs(estimate) + s);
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
  const morlith_core::Result<double> largest = morlith_core::largest_finite_magnitude(data, interrupt);
  if (!largest) return largest.error();
  const int shift = morlith_core::band_shift(*largest, internal::location_band(data.size()));
  // The steps sum in index order: they read the data themselves, or a
  // rescaled copy in the data's order, the copy the scale reads too.
  std::vector<double> storage;
  const morlith_core::Result<std::span<const double>> scaled = morlith_core::rescaled(data, shift, storage, interrupt);
  if (!scaled) return scaled.error();
  const std::span<const double> values = *scaled;
  // On a huge sample the scale and the starting median are the long parts.
  const morlith_core::Result<double> scaled_s = internal::scale_of(scale, values, interrupt);
  if (!scaled_s) return scaled_s.error();
  // A scale too small to be normal is rounded here, as the sample's own
  // would be, while the steps keep the exact one.
  const double s = std::ldexp(*scaled_s, -shift);
  if (!(std::isfinite(s) && s > 0.0)) return RobustError::degenerate_scale();
  std::vector<double> copy(values.begin(), values.end());
  // Only the median is needed, not the sorted copy: a selection serves.
  const morlith_core::Result<double> median = morlith_core::median_in_place(copy, interrupt);
  if (!median) return median.error();
  // A sample far from the origin is iterated as its values less the median,
  // exact near it, in the data's order (morlith_core/far_offset.hpp).
  const double origin = morlith_core::far_from_origin(*median, *scaled_s) ? *median : 0.0;
  const std::span<const double> steps_on = origin == 0.0 ? values : internal::moved(values, origin, copy);
  double theta = origin == 0.0 ? *median : 0.0;
  const double tolerance = config.tol * *scaled_s;
  // Counting completed steps from 0 keeps the loop finite even when max_iter
  // is the largest count.
  for (std::uint64_t done = 0; done < config.max_iter; ++done) {
    if (interrupt.requested(data.size() + 1)) return RobustError::interrupted();
    const double next = internal::reweighted_mean(steps_on, loss, theta, *scaled_s);
    if (!std::isfinite(next)) return RobustError::singular_matrix();
    const double located = origin == 0.0 ? next : origin + next;
    const double rounding = internal::step_rounding(values.size(), next, *scaled_s);
    if (internal::converged(std::abs(next - theta), tolerance, rounding)) {
      const double estimate = std::ldexp(located, -shift);
      // Far terms can carry a rescaled estimate just past the largest double.
      if (!std::isfinite(estimate)) return RobustError::singular_matrix();
      return MLocationEstimate{estimate, s, done + 1};
    }
    theta = next;
  }
  return RobustError::no_convergence(config.max_iter);
}

}  // namespace morlith::location
