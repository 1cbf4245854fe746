#pragma once
// Concentration: the storage and the arithmetic of FAST-MCD's C-step, shared
// by every start and refinement of one fit so that no step allocates.
//
// A C-step from a location μ and a covariance S:
//   1. factor(S): the Cholesky factor L of S's lower triangle and log det S;
//   2. select(μ): d²ᵢ = ‖L⁻¹(xᵢ − μ)‖² for every row, then the h rows with
//      the smallest d² (h_smallest, ties to the lowest rows); a row without
//      a NaN whose d² comes out NaN (an infinite coordinate, or a finite
//      row whose terms overflow) ranks as d² = +inf, after every other row;
//   3. subset_moments(): the mean and covariance (divisor h − 1) of those
//      rows, taken in ascending row order.
//
// The distances come from L⁻¹ applied to blocks of centred rows (half the
// arithmetic of forming S⁻¹ and multiplying by it) and go straight into the
// selection's keys. The moments are sums over the selected rows less one of
// them, the row of the smallest distance, which lies near their mean and so
// keeps the correction for the mean small; identical rows give a covariance
// of exact zeros, which the factorisation rejects, as it would in exact
// arithmetic.

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cstdint>
#include <span>
#include <vector>

#include "morlith/multivariate/h_smallest.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "multivariate/row_span.hpp"

namespace morlith::multivariate::mcd::internal {

struct State {
  Eigen::VectorXd location;
  Eigen::MatrixXd covariance;
};

class Concentration final {
 public:
  Concentration(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t h);

  // The rows of the last select(), and among them the row of the smallest
  // distance, which the moments are taken about.
  struct Selection {
    std::span<const std::uint64_t> rows;
    Eigen::Index central;
  };

  // Factors `covariance` (its lower triangle) for the next select(), by
  // Cholesky's own test alone: for a covariance whose rows have been judged
  // already (a start's, by RowSpan; a candidate's, when its refinement
  // begins). False when a pivot is not positive, the log-determinant is not
  // finite or L⁻¹ overflows.
  bool factor(const Eigen::MatrixXd& covariance);
  // The same for the moments of `selected`, whose pivots must also clear
  // their rounding (linalg::pivots_clear_of_rounding), or else, where the
  // covariance is too coarse to tell (a subset beside gross outliers, or
  // from a population of condition number near 1/ε), whose rows must span
  // all p dimensions by RowSpan's test. Interrupted on request while the
  // rows are judged.
  morlith_core::Result<bool> factor(const Eigen::MatrixXd& covariance, const Selection& selected,
                                    morlith_core::Interrupt interrupt);
  // The clearance at which RowSpan judges every later subset.
  void judge_at(Clearance clearance) { span_.judge_at(clearance); }
  // log det of the last covariance factor() accepted: 2 Σ ln Lᵢᵢ.
  double logdet() const { return logdet_; }

  // Steps 2 and 3 of a C-step from `location` and the factored covariance.
  void select(const Eigen::VectorXd& location);
  void subset_moments(State& out);
  const std::vector<std::uint64_t>& subset() const { return subset_; }
  Selection selection() const { return {subset_, central_}; }

  // Floating-point work of one factor + select + subset_moments, for the
  // interrupt token.
  std::uint64_t step_work() const;

 private:
  morlith_core::Result<bool> rows_span(const Selection& selected, morlith_core::Interrupt interrupt);

  Eigen::Ref<const Eigen::MatrixXd> x_;
  std::uint64_t h_;
  Eigen::LLT<Eigen::MatrixXd> llt_;
  double logdet_ = 0.0;
  Eigen::MatrixXd inverse_factor_;  // L⁻¹, lower triangular
  Eigen::Index block_rows_;
  Eigen::MatrixXd block_;           // a block of centred rows
  Eigen::VectorXd squared_;         // their squared distances
  Selector selector_;
  std::vector<std::uint64_t> subset_;
  Eigen::Index central_ = 0;  // the selected row of the smallest distance
  Eigen::VectorXd reference_; // that row
  Eigen::VectorXd sums_;      // of the selected rows less the central one
  Eigen::MatrixXd cross_;     // their cross products (lower triangle)
  RowSpan span_;              // of a subset whose pivots are too coarse
};

}  // namespace morlith::multivariate::mcd::internal
