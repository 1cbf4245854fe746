#pragma once
// TrimmedSquares: the criterion and the concentration step of least trimmed
// squares, bound to one data set and one coverage h.
//
// For coefficients β let r = y − Xβ over all n rows and let S be the rows
// h_smallest_abs(r, h) in that |r| order (see h_smallest.hpp).
//
//   criterion(β) = Σ_{i ∈ S} rᵢ², summed in the order of S from +0. It never
//                  fails; NaN residuals sort last and reach the sum only when
//                  h leaves no finite row to take instead.
//   step(β)      = the least-squares fit to the rows S of X and y, passed to
//                  weighted_least_squares in the order of S with unit weights
//                  (Rousseeuw and Van Driessen's C-step: the criterion of the
//                  new fit is never above that of β). It fails as the solver
//                  does, as a rule with SingularMatrix when the h rows are
//                  rank-deficient.
//
// Each call computes all n residuals and one selection, except that a call
// for the very coefficients of the call before it (bit for bit) reuses them:
// the search always asks for the criterion of a new fit and then steps from
// it. The object keeps the residuals, the selection, the gathered rows and the
// solver's workspace between calls, so a step of an unchanged shape allocates
// only the returned vector. It refers to X and y without copying them: they
// must outlive it. One object serves one thread.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "morlith/regression/h_smallest.hpp"
#include "morlith/wls.hpp"
#include "morlith_core/result.hpp"

namespace morlith::regression::lts {

class TrimmedSquares final {
 public:
  // 1 ≤ h ≤ n and y of n entries are the caller's preconditions.
  TrimmedSquares(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y, std::uint64_t h);
  TrimmedSquares(const TrimmedSquares&) = delete;
  TrimmedSquares& operator=(const TrimmedSquares&) = delete;

  double criterion(Eigen::Ref<const Eigen::VectorXd> beta);
  morlith_core::Result<Eigen::VectorXd> step(Eigen::Ref<const Eigen::VectorXd> beta);

 private:
  const std::vector<std::uint64_t>& select(Eigen::Ref<const Eigen::VectorXd> beta);

  Eigen::Ref<const Eigen::MatrixXd> x_;
  Eigen::Ref<const Eigen::VectorXd> y_;
  std::uint64_t h_;
  Eigen::VectorXd residuals_;
  Eigen::VectorXd selected_for_;  // the coefficients of the current selection
  bool selection_valid_ = false;
  HSmallestAbs selection_;
  Eigen::MatrixXd x_rows_;
  Eigen::VectorXd y_rows_;
  Eigen::VectorXd unit_weights_;
  wls::Workspace workspace_;
};

}  // namespace morlith::regression::lts
