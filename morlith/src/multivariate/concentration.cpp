#include "multivariate/concentration.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "morlith/multivariate/linalg.hpp"
#include "multivariate/mcd_kernels.hpp"
#include "morlith_core/error.hpp"
#include "morlith_core/order.hpp"

namespace morlith::multivariate::mcd::internal {

namespace {

// Rows per distance block: about 16 kB of centred values, so that a block
// stays in the first-level cache while L⁻¹ passes over it.
Eigen::Index block_rows(Eigen::Index p) {
  return std::clamp<Eigen::Index>(2048 / std::max<Eigen::Index>(p, 1), 16, 512) & ~Eigen::Index{15};
}

}  // namespace

Concentration::Concentration(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t h)
    : x_(x),
      h_(h),
      llt_(x.cols()),
      inverse_factor_(x.cols(), x.cols()),
      block_rows_(block_rows(x.cols())),
      block_(block_rows_, x.cols()),
      squared_(block_rows_),
      reference_(x.cols()),
      sums_(x.cols()),
      cross_(x.cols(), x.cols()),
      span_(x.cols()) {
  selector_.keys(static_cast<std::size_t>(x.rows()));
  subset_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(h, static_cast<std::uint64_t>(x.rows()))) + 1);
}

bool Concentration::factor(const Eigen::MatrixXd& covariance) {
  llt_.compute(covariance);
  if (llt_.info() != Eigen::Success) return false;
  const auto diagonal = llt_.matrixLLT().diagonal();
  double s = 0.0;
  for (Eigen::Index i = 0; i < diagonal.size(); ++i) s += std::log(diagonal[i]);
  logdet_ = s + s;
  if (!std::isfinite(logdet_)) return false;
  inverse_factor_.setIdentity();
  llt_.matrixL().solveInPlace(inverse_factor_);
  return inverse_factor_.allFinite();
}

morlith_core::Result<bool> Concentration::factor(const Eigen::MatrixXd& covariance, const Selection& selected,
                                                 morlith_core::Interrupt interrupt) {
  if (!factor(covariance)) return false;
  if (linalg::pivots_clear_of_rounding(llt_.matrixLLT(), inverse_factor_, covariance)) return true;
  // Subnormal pivots (a covariance that underflows) have lost their bits
  // whatever the rows say.
  const double smallest = llt_.matrixLLT().diagonal().cwiseAbs2().minCoeff();
  if (smallest < std::numeric_limits<double>::min()) return false;
  return rows_span(selected, interrupt);
}

void Concentration::select(const Eigen::VectorXd& location) {
  const Eigen::Index n = x_.rows();
  const Eigen::Index p = x_.cols();
  const std::span<std::uint64_t> keys = selector_.keys(static_cast<std::size_t>(n));
  const Eigen::Index ld = block_.rows();
  // A NaN d² of a row without a NaN comes from an infinite coordinate
  // (inf − inf between the terms of L⁻¹(xᵢ − μ)) or from a finite row so far
  // out that those terms overflow: either way the row lies beyond every
  // finite one, and the NaN, negative on x86, would sort it first. Only NaN
  // results are looked at, so every other key keeps its bits.
  const std::uint64_t beyond = morlith_core::total_order_key(std::numeric_limits<double>::infinity());
  const auto key_of = [&](double square, Eigen::Index row) {
    if (std::isnan(square) && !x_.row(row).hasNaN()) return beyond;
    return morlith_core::total_order_key(square);
  };
  // The row of the smallest distance (the lowest of equals) is always kept;
  // the moments are taken about it.
  std::uint64_t smallest = ~std::uint64_t{0};
  central_ = 0;
  for (Eigen::Index start = 0; start < n; start += block_rows_) {
    const Eigen::Index rows = std::min(block_rows_, n - start);
    for (Eigen::Index j = 0; j < p; ++j) {
      block_.col(j).head(rows) = x_.col(j).segment(start, rows).array() - location[j];
    }
    block_squared_distances(block_.data(), ld, rows, inverse_factor_.data(), p, squared_.data());
    for (Eigen::Index t = 0; t < rows; ++t) {
      const std::uint64_t key = key_of(squared_[t], start + t);
      keys[static_cast<std::size_t>(start + t)] = key;
      if (key < smallest) {
        smallest = key;
        central_ = start + t;
      }
    }
  }
  selector_.select(h_, subset_);
}

void Concentration::subset_moments(State& out) {
  const auto m = static_cast<Eigen::Index>(subset_.size());
  const Eigen::Index p = x_.cols();
  // Sums of the selected rows less the reference row, a block at a time:
  // the rows are gathered once, and the block stays in cache for the
  // products.
  reference_ = x_.row(central_).transpose();
  sums_.setZero();
  cross_.setZero();
  for (Eigen::Index start = 0; start < m; start += block_rows_) {
    const Eigen::Index rows = std::min(block_rows_, m - start);
    const std::uint64_t* selected = subset_.data() + start;
    for (Eigen::Index j = 0; j < p; ++j) {
      const double* column = x_.col(j).data();
      double* target = block_.col(j).data();
      for (Eigen::Index t = 0; t < rows; ++t) target[t] = column[selected[t]] - reference_[j];
    }
    block_moments(block_.data(), block_.rows(), rows, p, sums_.data(), cross_.data());
  }
  const double count = static_cast<double>(m);
  const double divisor = m >= 2 ? count - 1.0 : 1.0;
  out.location = reference_ + sums_ / count;
  out.covariance.resize(p, p);
  for (Eigen::Index j = 0; j < p; ++j) {
    for (Eigen::Index k = 0; k <= j; ++k) {
      out.covariance(j, k) = (cross_(j, k) - sums_[j] * (sums_[k] / count)) / divisor;
      out.covariance(k, j) = out.covariance(j, k);
    }
  }
}

morlith_core::Result<bool> Concentration::rows_span(const Selection& selected, morlith_core::Interrupt interrupt) {
  // Rows that span do so in any part of them that spans: the rows are
  // rotated in one at a time and looked at after 2(p + 1) of them, then at
  // every fourfold count, so that a subset beside gross outliers, whose
  // covariance is too coarse to judge, costs a few rows rather than h.
  const auto p = static_cast<std::size_t>(x_.cols());
  const auto work = static_cast<std::uint64_t>(p * p);
  span_.reset(x_.row(selected.central));
  std::size_t added = 0;
  std::size_t next_look = 2 * (p + 1);
  for (const std::uint64_t row : selected.rows) {
    if (static_cast<Eigen::Index>(row) == selected.central) continue;
    if (interrupt.requested(work)) return morlith_core::RobustError::interrupted();
    span_.add(x_.row(static_cast<Eigen::Index>(row)));
    if (++added == next_look) {
      if (span_.may_span() && span_.spans()) return true;
      next_look *= 4;
    }
  }
  return span_.spans();
}

std::uint64_t Concentration::step_work() const {
  const auto n = static_cast<std::uint64_t>(x_.rows());
  const auto p = static_cast<std::uint64_t>(x_.cols());
  return (n + h_) * (p * p + 2) + p * p * p;
}

}  // namespace morlith::multivariate::mcd::internal
