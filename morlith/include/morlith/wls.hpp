#pragma once
// Weighted least squares: the one linear solver of the regression estimators.
//
// weighted_least_squares(x, y, w) returns the p coefficients β minimising
//
//     Σᵢ wᵢ · (yᵢ − xᵢᵀβ)²
//
// for an n × p design x, a response y and non-negative weights w. It scales
// every row by √wᵢ and solves the scaled problem through a Householder QR
// with column pivoting.
//
// Failures, reported in this order (the first that applies wins):
//   DimensionMismatch(n, len(y))   y does not have n entries
//   DimensionMismatch(n, len(w))   w does not have n entries
//   SingularMatrix                 p = 0
//   InsufficientData(p, n)         fewer rows than columns
//   InvalidWeight(wᵢ)              the first weight that is NaN, infinite or
//                                  below zero (−0.0 passes: it is not below 0)
//   SingularMatrix                 the scaled design is numerically
//                                  rank-deficient (see below)
//
// Rank test. With m the largest |R[i][i]| of the pivoted QR (NaN entries
// neither raise nor replace it), every diagonal entry must satisfy
// |R[i][i]| > τ = (n · m) · 2⁻⁵², strictly. n counts every row passed in,
// zero-weight rows included, so a caller's subset size sets the threshold.
// Because the test is strict, a column that is entirely zero after weighting
// fails even when m = 0, and a NaN or infinite diagonal entry always fails.
//
// The factorisation takes column norms and builds its reflectors with a
// rescaling by a power of two wherever plain sums of squares would overflow
// or underflow, so a design of uniformly huge or tiny (finite) entries is
// solved as accurately as a moderate one. Columns whose sizes differ by more
// than about 1/(n·2⁻⁵²) fail the rank test, by its definition.
//
// A row of weight zero carries nothing, whatever its values: where x or y
// holds ±∞ or NaN in such a row, the scaled entry is the zero a finite value
// would give, not 0·∞ = NaN. The robust estimators give an outlier weight 0
// and rely on this to fit past an infinite response. Otherwise x and y are
// not screened for NaN or infinities: non-finite values of x in weighted rows
// reach the factorisation (and the rank test when they land on R's
// diagonal); non-finite values of y in weighted rows flow into the
// coefficients without error.
//
// Repeated solves. The resampling estimators call this hundreds of times per
// fit, mostly on p-row subsets. Keep one `Workspace` across those calls and
// pass it to the four-argument overload: the square roots of the weights and
// the QR factorisation (which stores the scaled design and response in place)
// are then reused, so calls of an unchanged shape allocate nothing but the
// returned coefficient vector. A workspace carries no
// meaning between calls, only memory; it is not shareable between threads.

#include <Eigen/Core>

#include "morlith_core/result.hpp"

namespace morlith::wls {

class Workspace;

// One-off solve with private working memory.
morlith_core::Result<Eigen::VectorXd> weighted_least_squares(Eigen::Ref<const Eigen::MatrixXd> x,
                                                             Eigen::Ref<const Eigen::VectorXd> y,
                                                             Eigen::Ref<const Eigen::VectorXd> w);

// The same solve in the caller's reusable working memory.
morlith_core::Result<Eigen::VectorXd> weighted_least_squares(Eigen::Ref<const Eigen::MatrixXd> x,
                                                             Eigen::Ref<const Eigen::VectorXd> y,
                                                             Eigen::Ref<const Eigen::VectorXd> w,
                                                             Workspace& workspace);

// Working memory of weighted_least_squares. It starts empty and takes the
// shape of each call; a call of the same n × p as the one before it reuses
// the storage as it is.
class Workspace final {
 public:
  Workspace() = default;

  // The factorisation of the last call that got past the input checks, for
  // diagnostics: the design column at each pivot position, and R's diagonal
  // in pivot order (what the rank test read). Unspecified after any other call.
  const Eigen::VectorXi& pivots() const { return permutation_; }
  Eigen::VectorXd r_diagonal() const;

 private:
  friend morlith_core::Result<Eigen::VectorXd> weighted_least_squares(Eigen::Ref<const Eigen::MatrixXd>,
                                                                      Eigen::Ref<const Eigen::VectorXd>,
                                                                      Eigen::Ref<const Eigen::VectorXd>,
                                                                      Workspace&);

  Eigen::VectorXd sqrt_weights_;
  // [X_w | y_w], factored in place without moving columns: R's column j is
  // column permutation_[j] (upper part), the Householder vectors lie below
  // the diagonal, Qᵀy_w ends in the last column.
  Eigen::MatrixXd factor_;
  Eigen::VectorXd norms_updated_;  // running column norms of the trailing rows
  Eigen::VectorXd norms_direct_;   // the last directly computed ones
  Eigen::VectorXi permutation_;    // the column at each pivot position
  Eigen::VectorXd solution_;       // the coefficients in pivot order
};

}  // namespace morlith::wls
