#pragma once
// The two loops that a FAST-MCD C-step spends its time in, on one block of
// rows held in cache (column-major, leading dimension ld), and the one of a
// start that grows a row at a time:
//
//   block_squared_distances   d²ₜ = ‖L⁻¹ cₜ‖² for the centred rows cₜ, with
//                             L⁻¹ the p × p lower-triangular inverse of the
//                             Cholesky factor (column-major)
//   block_moments             sums[j] += Σₜ cₜⱼ and, for k ≤ j,
//                             cross[j + k·p] += Σₜ cₜⱼ cₜₖ
//   fold_rows                 Welford's update of a running mean and scatter
//                             sum by a few more rows, one after another
//   first_pivots_side_by_side first_pivots_positive_lanes() on kScreenLanes
//                             covariances at once
//
// The C-step kernels handle eight rows side by side, each in its own lane,
// and combine partial sums in a fixed order, so the results are the same
// whatever vector width runs them; the other two compute each entry alone,
// by the same operations in the same order as one at a time. On x86-64
// Linux each kernel is compiled twice, for AVX2 and for the baseline, and
// the loader picks one for the processor; as floating-point contraction is
// off, the two give identical bits.

#include <Eigen/Core>

namespace morlith::multivariate::mcd::internal {

void block_squared_distances(const double* c, Eigen::Index ld, Eigen::Index rows, const double* inverse_factor,
                             Eigen::Index p, double* out);

void block_moments(const double* c, Eigen::Index ld, Eigen::Index rows, Eigen::Index p, double* sums,
                   double* cross);

// Welford's update by `count` rows one after another: row t (its values
// x[rows[t] + j·stride], j < p) folded into state t, the mean and scatter
// sum of the first_count + t − 1 rows before it, gives state t + 1. A state
// is means[s] (ld entries) and scatters[s] (column-major, ld × ld, the
// lower triangle of its first p rows and columns meaningful), ld a multiple
// of kFoldWidth at least p; every state is its own arrays. With δ the row
// less the mean and c its count, the mean becomes mean + δ / c, and
// scatter_kj becomes scatter_kj + (shrink·δ_j)·δ_k for k ≥ j, with
// shrink = (c − 1) / c. Rows equal to all earlier ones leave the mean exact
// and add exact zeros to the scatter. Entries past p, and above the
// diagonal within a column's group of kFoldWidth, are written too and are
// not to be read; those above the group are not written. `scratch`: ld
// entries.
inline constexpr Eigen::Index kFoldWidth = 4;
void fold_rows(const double* x, Eigen::Index stride, const Eigen::Index* rows, int count, Eigen::Index p,
               Eigen::Index ld, double first_count, double* const* means, double* const* scatters, double* scratch);

// kScreenLanes scatter sums (lower triangle; column-major, leading dimension
// ld) and their divisors: bit l is set when covariance l passes its first q
// pivots (first_pivots.hpp).
inline constexpr int kScreenLanes = 4;
unsigned first_pivots_side_by_side(const double* const* scatters, Eigen::Index ld, const double* divisors,
                                   Eigen::Index q);

}  // namespace morlith::multivariate::mcd::internal
