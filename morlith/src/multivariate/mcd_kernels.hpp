#pragma once
// The two loops that a FAST-MCD C-step spends its time in, on one block of
// rows held in cache (column-major, leading dimension ld):
//
//   block_squared_distances   d²ₜ = ‖L⁻¹ cₜ‖² for the centred rows cₜ, with
//                             L⁻¹ the p × p lower-triangular inverse of the
//                             Cholesky factor (column-major)
//   block_moments             sums[j] += Σₜ cₜⱼ and, for k ≤ j,
//                             cross[j + k·p] += Σₜ cₜⱼ cₜₖ
//
// Eight rows are handled side by side, each in its own lane, and partial
// sums are combined in a fixed order, so the results are the same whatever
// vector width runs them. On x86-64 Linux each kernel is compiled twice,
// for AVX2 and for the baseline, and the loader picks one for the processor;
// as floating-point contraction is off, the two give identical bits.

#include <Eigen/Core>

namespace morlith::multivariate::mcd::internal {

void block_squared_distances(const double* c, Eigen::Index ld, Eigen::Index rows, const double* inverse_factor,
                             Eigen::Index p, double* out);

void block_moments(const double* c, Eigen::Index ld, Eigen::Index rows, Eigen::Index p, double* sums,
                   double* cross);

}  // namespace morlith::multivariate::mcd::internal
