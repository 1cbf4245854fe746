#pragma once
// Whether a covariance fails Cholesky's factorisation at one of its first
// pivots, read from a scatter sum without scaling the whole matrix or
// factoring it.
//
// Eigen's LLT (lower) factors a matrix of fewer than 32 rows by its
// unblocked kernel, and a larger one a block of at least 8 rows at a time,
// the first block by that same kernel. The kernel takes pivot k as a_kk
// less the squares of row k of L, summed in order from the first
// (squaredNorm of a strided row); it stops at the first pivot that is not
// positive; and it takes l_ik (i > k) as a_ik less Σ_{t<k} l_it·l_kt,
// summed in order from zero (one row of its matrix-vector product), over
// the root of pivot k. Each of these values depends on the leading rows and
// columns alone, so the pivots that kernel computes (all of a matrix of
// fewer than 32 rows, the first 8 of a larger one) are computed here row by
// row, with the same operations in the same order, dividing only the
// entries they read. The build compiles without contracting products into
// fused multiply-adds, so every value is LLT's own, up to the sign of a
// zero: this test says a pivot is not positive exactly where LLT does. A
// NaN passes here, as it does LLT's test.
//
// A covariance beside a far row fails mostly at these pivots: the far row
// takes the first, and the rounding it leaves in the others (of its size
// squared times ε) outweighs the spread of the rows beside it.
//
// Several covariances can be tested side by side, each in its own lane:
// every lane runs the arithmetic of one alone.

#include <Eigen/Core>
#include <array>
#include <cmath>

namespace morlith::multivariate::mcd::internal {

// The pivots tested for a p × p covariance.
constexpr Eigen::Index checked_pivots(Eigen::Index p) { return p < 32 ? p : 8; }
inline constexpr Eigen::Index kMostCheckedPivots = 31;

// Where entry (k, j), j ≤ k, of a lower triangle stored row by row lies.
constexpr Eigen::Index packed(Eigen::Index k, Eigen::Index j) { return k * (k + 1) / 2 + j; }

// The test of one covariance (Lanes = OneLane) or of several side by side,
// each in a lane of a vector type V, through
//   Lanes::kAll           the bit mask of every lane
//   Lanes::root(v)        each lane's correctly rounded square root
//   Lanes::not_positive(v) the bit mask of the lanes that are ≤ 0.
// entry(k, j) gives entry (k, j), j ≤ k, of each lane's scatter sum, and
// `divisor` each lane's divisor. The bits of the result are the lanes whose
// covariance passes its first q pivots (q ≤ 31).
template <class Lanes, class Entry, class V>
[[gnu::always_inline]] inline unsigned first_pivots_positive_lanes(const Entry& entry, const V& divisor,
                                                                   Eigen::Index q) {
  // L by rows, packed.
  std::array<V, packed(kMostCheckedPivots, 0)> l;
  unsigned alive = Lanes::kAll;
  for (Eigen::Index k = 0; k < q; ++k) {
    V* const row = l.data() + packed(k, 0);
    for (Eigen::Index j = 0; j < k; ++j) {
      const V* const above = l.data() + packed(j, 0);
      V value = entry(k, j) / divisor;
      if (j > 0) {
        V products = row[0] * above[0];
        for (Eigen::Index t = 1; t < j; ++t) products = row[t] * above[t] + products;
        value = value - products;
      }
      row[j] = value / above[j];
    }
    V pivot = entry(k, k) / divisor;
    if (k > 0) {
      V squares = row[0] * row[0];
      for (Eigen::Index t = 1; t < k; ++t) squares = squares + row[t] * row[t];
      pivot = pivot - squares;
    }
    alive &= ~Lanes::not_positive(pivot);
    if (alive == 0) return 0;
    // A lane that failed goes on with a NaN, which touches no other lane.
    row[k] = Lanes::root(pivot);
  }
  return alive;
}

struct OneLane {
  static constexpr unsigned kAll = 1;
  static double root(double v) { return std::sqrt(v); }
  static unsigned not_positive(double v) { return v <= 0.0 ? 1u : 0u; }
};

// `scatter`: a scatter sum in its lower triangle (p ≥ 1); the covariance is
// scatter / divisor, entry by entry. False when LLT of that covariance fails
// at one of its first checked_pivots(p) pivots.
inline bool first_pivots_positive(Eigen::Ref<const Eigen::MatrixXd> scatter, double divisor) {
  const auto entry = [&scatter](Eigen::Index k, Eigen::Index j) { return scatter(k, j); };
  return first_pivots_positive_lanes<OneLane>(entry, divisor, checked_pivots(scatter.cols())) != 0;
}

}  // namespace morlith::multivariate::mcd::internal
