#pragma once
// Whether a covariance fails Cholesky's factorisation at one of its first
// three pivots, read from a scatter sum without scaling the whole matrix or
// factoring it.
//
// Eigen's LLT (lower) takes pivot k as a_kk less the squares of row k of L,
// summed in order, and stops at the first pivot that is not positive; L's
// column k is the rest of column k of A, less the products of the earlier
// columns, over the root of pivot k. The first three pivots come from the
// leading 3 × 3 block alone, and here they are computed as LLT computes
// them: a00; a11 − l10² with l10 = a10 / √a00; a22 − (l20² + l21²) with
// l20 = a20 / √a00 and l21 = (a21 − l20·l10) / √(a11 − l10²). No sum there
// has more than two terms and no product is added to more than one other
// value, so neither the order of a sum nor a fused multiply-add in LLT's
// kernels can change a bit: where this test says a pivot is not positive, so
// does LLT, and the factorisation of the whole fails. A NaN passes here, as
// it does LLT's test.
//
// A covariance beside a far row fails mostly at these pivots: the far row
// takes the first, and the rounding it leaves in the others (of its size
// squared times ε) outweighs the spread of the rows beside it.

#include <Eigen/Core>
#include <cmath>

namespace morlith::multivariate::mcd::internal {

// `scatter`: a scatter sum in its lower triangle (p ≥ 1); the covariance is
// scatter / divisor, entry by entry. False when LLT of that covariance
// fails at pivot 0, 1 or 2.
inline bool first_pivots_positive(const Eigen::MatrixXd& scatter, double divisor) {
  const double a00 = scatter(0, 0) / divisor;
  if (a00 <= 0.0) return false;
  if (scatter.rows() == 1) return true;
  const double root0 = std::sqrt(a00);
  const double l10 = (scatter(1, 0) / divisor) / root0;
  const double pivot1 = scatter(1, 1) / divisor - l10 * l10;
  if (pivot1 <= 0.0) return false;
  if (scatter.rows() == 2) return true;
  const double l20 = (scatter(2, 0) / divisor) / root0;
  const double l21 = (scatter(2, 1) / divisor - l20 * l10) / std::sqrt(pivot1);
  const double pivot2 = scatter(2, 2) / divisor - (l20 * l20 + l21 * l21);
  return !(pivot2 <= 0.0);
}

}  // namespace morlith::multivariate::mcd::internal
