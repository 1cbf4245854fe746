#include "morlith_core/scale/huber_proposal2.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "morlith_core/far_offset.hpp"
#include "deviation.hpp"

namespace morlith_core::scale {
namespace {

constexpr double SQRT_2 = 1.4142135623730951;
constexpr double SQRT_2PI = 2.5066282746310002;
constexpr double TOLERANCE = 1e-8;
constexpr std::size_t MAX_PASSES = 100;

// E[ψ_k(Z)²] for a standard normal Z: the clipped tails contribute
// 2k²(1 − Φ(k)), the linear middle (2Φ(k) − 1) − 2kφ(k).
double normal_psi_square_mean(double k) {
  const double cdf = (std::erf(k / SQRT_2) + 1.0) * 0.5;
  const double density = std::exp((-0.5 * k) * k) / SQRT_2PI;
  const double tails = ((k + k) * k) * (1.0 - cdf);
  const double middle = (cdf + cdf) - 1.0;
  const double correction = density * (k + k);
  return tails + (middle - correction);
}

// The power of two for the passes, chosen from the start: a pass clips to
// [μ − w, μ + w] with w = k·s, sums n clipped values of at most |μ| + w and n
// squared deviations of at most (2w)². With a margin of 2^4 for the scale to
// grow over the passes, both sums stay finite while the exponent of w is at
// most (1011 − log2 n)/2 and that of |μ| + w at most 1017 − log2 n. Below,
// squares of deviations must stay normal: from w = 2^−400 they do down to
// 2^−111 of the scale. Far values are clipped, so they do not count: their
// size is the start's business.
int proposal2_shift(double location, double half_width, std::size_t n) {
  const int bits = static_cast<int>(std::bit_width(n));
  const int shift = band_shift(half_width, {-400, (1011 - bits) / 2});
  const double bound = std::fabs(location) + half_width;
  if (!(std::isfinite(bound) && bound > 0.0)) return shift;
  return std::min(shift, 1017 - bits - std::ilogb(bound));
}

}  // namespace

Result<double> HuberProposal2::scale(std::span<const double> data, Interrupt interrupt) const {
  const std::size_t n = data.size();
  if (n == 0) return RobustError::insufficient_data(1, 0);
  if (!(std::isfinite(k_) && k_ > 0.0)) return RobustError::invalid_tuning(k_);

  const auto count = static_cast<double>(n);
  const double divisor = normal_psi_square_mean(k_) * count;

  // One buffer: first the median and the deviations of the start, then the
  // winsorised values of each pass.
  std::vector<double> work;
  if (!morlith_core::grow_in_blocks(work, n, 0.0, interrupt)) return RobustError::interrupted();
  const Result<internal::CenterAndSpread> start = internal::median_abs_deviation(data, work, interrupt);
  if (!start) return start.error();
  const double start_s = MAD_CONSISTENCY * start->deviation;
  if (!internal::acceptable(start_s)) return RobustError::degenerate_scale();
  // The passes run on the sample times 2^shift; they sum in index order, so a
  // rescaled sample gets its own copy in the data's order.
  const int more = proposal2_shift(start->median, k_ * start_s, n);
  const int shift = start->shift + more;
  std::vector<double> storage;
  const Result<std::span<const double>> scaled = rescaled(data, shift, storage, interrupt);
  if (!scaled) return scaled.error();
  std::span<const double> values = *scaled;
  double location = std::ldexp(start->median, more);
  double s = std::ldexp(start_s, more);
  // A sample far from the origin runs as its values less the median, exact
  // near it, so that the sums do not round at the offset (far_offset.hpp);
  // the scale needs no moving back.
  if (far_from_origin(location, s)) {
    if (storage.empty() && !append_in_blocks(values, storage, interrupt)) return RobustError::interrupted();
    for (double& v : storage) v -= location;
    values = storage;
    location = 0.0;
  }

  for (std::size_t pass = 0; pass < MAX_PASSES; ++pass) {
    // Two reads of the data, about five operations a value.
    if (interrupt.requested(5 * n)) return RobustError::interrupted();
    const double lo = location - k_ * s;
    const double hi = k_ * s + location;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = values[i];
      // Written with comparisons so that a NaN passes through unclipped and
      // poisons the mean, instead of being replaced by a bound.
      work[i] = x < lo ? lo : (x > hi ? hi : x);
      sum += work[i];
    }
    const double next_location = sum / count;

    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double centered = work[i] - next_location;
      squares += centered * centered;
    }
    const double variance = squares / divisor;
    if (!(variance > 0.0)) return RobustError::degenerate_scale();
    const double next_s = std::sqrt(variance);
    if (!std::isfinite(next_s)) return RobustError::degenerate_scale();

    const double allowed = s * TOLERANCE;
    if (allowed > std::fabs(location - next_location) && allowed > std::fabs(s - next_s)) {
      const double unscaled = std::ldexp(next_s, -shift);
      if (!internal::acceptable(unscaled)) return RobustError::degenerate_scale();
      return unscaled;
    }
    location = next_location;
    s = next_s;
  }
  return RobustError::no_convergence(MAX_PASSES);
}

}  // namespace morlith_core::scale
