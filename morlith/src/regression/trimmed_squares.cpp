/*
 * Scores and refines a coefficient vector beta for trimmed least squares over n observations,
 * keeping h of them. select computes the residuals y − x·beta and lets selection_ choose h row
 * indices from them. criterion sums the squared residuals of those rows. step gathers the same
 * rows of x and y into fixed h-row buffers and solves them by weighted least squares with all
 * weights one. The selection and residuals_ are cached per beta, so criterion and step on the same
 * beta share one residual pass.
 */
#include "morlith/regression/trimmed_squares.hpp"

#include <cstddef>
#include <cstring>

#include "morlith_core/fatal.hpp"

namespace morlith::regression::lts {

TrimmedSquares::TrimmedSquares(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
                               std::uint64_t h)
    : x_(x),
      y_(y),
      h_(h),
      residuals_(x.rows()),
      x_rows_(static_cast<Eigen::Index>(h), x.cols()),
      y_rows_(static_cast<Eigen::Index>(h)),
      unit_weights_(Eigen::VectorXd::Ones(static_cast<Eigen::Index>(h))) {
  // The gather buffers are sized h, so h must lie in 1..n, and y needs one entry per row of x.
  if (y.size() != x.rows() || h == 0 || h > static_cast<std::uint64_t>(x.rows())) {
    morlith_core::fatal("TrimmedSquares: y must have n entries and 1 <= h <= n");
  }
}

const std::vector<std::uint64_t>& TrimmedSquares::select(Eigen::Ref<const Eigen::VectorXd> beta) {
  // Bit for bit, so that −0 and +0 or two NaNs are never taken for each other.
  const auto bytes = static_cast<std::size_t>(beta.size()) * sizeof(double);
  // On a hit the last selection is returned, and residuals_ still holds this beta's residuals,
  // which criterion reads.
  if (selection_valid_ && selected_for_.size() == beta.size() &&
      std::memcmp(selected_for_.data(), beta.data(), bytes) == 0) {
    return selection_.last();
  }
  selected_for_ = beta;
  residuals_ = y_;
  residuals_.noalias() -= x_ * beta;
  selection_valid_ = true;
  return selection_.select(residuals_, h_);
}

double TrimmedSquares::criterion(Eigen::Ref<const Eigen::VectorXd> beta) {
  const std::vector<std::uint64_t>& rows = select(beta);
  double sum = 0.0;
  for (const std::uint64_t i : rows) {
    const double r = residuals_[static_cast<Eigen::Index>(i)];
    sum += r * r;
  }
  return sum;
}

morlith_core::Result<Eigen::VectorXd> TrimmedSquares::step(Eigen::Ref<const Eigen::VectorXd> beta) {
  const std::vector<std::uint64_t>& rows = select(beta);
  // Column by column: X is column-major, so each pass reads one column.
  for (Eigen::Index j = 0; j < x_.cols(); ++j) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      x_rows_(static_cast<Eigen::Index>(k), j) = x_(static_cast<Eigen::Index>(rows[k]), j);
    }
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    y_rows_[static_cast<Eigen::Index>(k)] = y_[static_cast<Eigen::Index>(rows[k])];
  }
  return wls::weighted_least_squares(x_rows_, y_rows_, unit_weights_, workspace_);
}

}  // namespace morlith::regression::lts
