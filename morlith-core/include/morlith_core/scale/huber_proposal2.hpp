#pragma once
// HuberProposal2: Huber's Proposal 2, the joint M-estimate of location μ and
// scale s with the Huber ψ_k, of which only s is returned. It solves
//
//   Σ ψ_k((x_i − μ)/s) = 0   and   (1/n) Σ ψ_k((x_i − μ)/s)² = β,
//
// β = E[ψ_k(Z)²] = 2k²(1 − Φ(k)) + (2Φ(k) − 1) − 2kφ(k) for a standard normal
// Z, which makes s consistent for σ at the normal model. The fixed point
// winsorises the data to [μ − ks, μ + ks] and sets μ to the mean of the
// winsorised values and s² to their sum of squares about it over nβ.
//
// Start: μ = median, s = MAD_CONSISTENCY · MAD. At most 100 passes; a pass
// converges when both μ and s moved by less than 1e−8 times the previous s.
//
// Units: the passes sum n squares, which overflow from about 1e154/√n and
// leave the normal range below about 1e−154. Where the start says they would,
// the passes run on the sample rescaled by a power of two (exact;
// morlith_core/power_of_two.hpp), so the scale of x·2^k is 2^k times that of
// x and data of ordinary size take the unchanged path. A sample whose median
// lies more than 2^8 start scales from the origin runs as its values less the
// median (morlith_core/far_offset.hpp), so that its scale is that of the same
// values moved exactly to the origin.
//
// Errors, in order: no data → InsufficientData (needed 1); k not finite or not
// > 0 → InvalidTuning with k; a degenerate start or pass (zero, negative or
// non-finite scale or variance; a NaN in the data reaches the first pass's
// mean) → DegenerateScale; 100 passes without convergence → NoConvergence;
// Interrupted when the caller asks to stop.

#include <span>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/scale.hpp"

namespace morlith_core::scale {

class HuberProposal2 final {
 public:
  explicit HuberProposal2(double k) : k_(k) {}

  double k() const { return k_; }

  Result<double> scale(std::span<const double> data, Interrupt interrupt = {}) const;

 private:
  double k_;
};

static_assert(ScaleEstimator<HuberProposal2>);

}  // namespace morlith_core::scale
