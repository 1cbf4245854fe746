#include "multivariate/concentration.hpp"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstddef>
#include <span>


namespace morlith::multivariate::mcd::internal {

namespace {

// Rows per distance block: about 16 kB of centred values, so that a block
// stays in the first-level cache while L⁻¹ passes over it.
Eigen::Index block_rows(Eigen::Index p) { return std::clamp<Eigen::Index>(2048 / std::max<Eigen::Index>(p, 1), 16, 512) & ~Eigen::Index{7}; }

// Rows of the block handled at once, their partial sums held in registers.
constexpr Eigen::Index kLanes = 8;

// d²ₜ = ‖L⁻¹ cₜ‖² for the rows t = first … first + lanes − 1 of the centred
// block c (column-major, leading dimension ld), L⁻¹ lower triangular.
template <Eigen::Index Lanes>
void squared_norms(const double* c, Eigen::Index ld, const Eigen::MatrixXd& inverse_factor, double* out) {
  const Eigen::Index p = inverse_factor.rows();
  double sum[Lanes] = {};
  for (Eigen::Index j = 0; j < p; ++j) {
    double y[Lanes];
    const double a0 = inverse_factor(j, 0);
    for (Eigen::Index l = 0; l < Lanes; ++l) y[l] = a0 * c[l];
    for (Eigen::Index k = 1; k <= j; ++k) {
      const double a = inverse_factor(j, k);
      const double* column = c + k * ld;
      for (Eigen::Index l = 0; l < Lanes; ++l) y[l] += a * column[l];
    }
    for (Eigen::Index l = 0; l < Lanes; ++l) sum[l] += y[l] * y[l];
  }
  for (Eigen::Index l = 0; l < Lanes; ++l) out[l] = sum[l];
}

}  // namespace

Concentration::Concentration(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t h)
    : x_(x),
      h_(h),
      llt_(x.cols()),
      inverse_factor_(x.cols(), x.cols()),
      block_rows_(block_rows(x.cols())),
      block_(block_rows_, x.cols()),
      sums_(x.cols()),
      cross_(x.cols(), x.cols()) {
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
  return true;
}

void Concentration::select(const Eigen::VectorXd& location) {
  const Eigen::Index n = x_.rows();
  const Eigen::Index p = x_.cols();
  const std::span<std::uint64_t> keys = selector_.keys(static_cast<std::size_t>(n));
  const Eigen::Index ld = block_.rows();
  // The row of the smallest distance (the lowest of equals) is always kept;
  // the moments are taken about it.
  std::uint64_t smallest = ~std::uint64_t{0};
  central_ = 0;
  for (Eigen::Index start = 0; start < n; start += block_rows_) {
    const Eigen::Index rows = std::min(block_rows_, n - start);
    for (Eigen::Index j = 0; j < p; ++j) {
      block_.col(j).head(rows) = x_.col(j).segment(start, rows).array() - location[j];
    }
    double squared[kLanes];
    for (Eigen::Index t = 0; t < rows; t += kLanes) {
      const double* c = block_.data() + t;
      const Eigen::Index lanes = std::min(kLanes, rows - t);
      if (lanes == kLanes) {
        squared_norms<kLanes>(c, ld, inverse_factor_, squared);
      } else {
        for (Eigen::Index l = 0; l < lanes; ++l) squared_norms<1>(c + l, ld, inverse_factor_, squared + l);
      }
        for (Eigen::Index l = 0; l < lanes; ++l) {
        const std::uint64_t key = total_order_key(std::bit_cast<std::uint64_t>(squared[l]));
        keys[static_cast<std::size_t>(start + t + l)] = key;
        if (key < smallest) {
          smallest = key;
          central_ = start + t + l;
        }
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
  const Eigen::VectorXd reference = x_.row(central_).transpose();
  sums_.setZero();
  cross_.setZero();
  for (Eigen::Index start = 0; start < m; start += block_rows_) {
    const Eigen::Index rows = std::min(block_rows_, m - start);
    const std::uint64_t* selected = subset_.data() + start;
    for (Eigen::Index j = 0; j < p; ++j) {
      const double* column = x_.col(j).data();
      double* target = block_.col(j).data();
      for (Eigen::Index t = 0; t < rows; ++t) target[t] = column[selected[t]] - reference[j];
    }
    const auto block = block_.topRows(rows);
    for (Eigen::Index j = 0; j < p; ++j) {
      sums_[j] += block.col(j).sum();
      for (Eigen::Index k = 0; k <= j; ++k) cross_(j, k) += block.col(j).dot(block.col(k));
    }
  }
  const double count = static_cast<double>(m);
  const double divisor = m >= 2 ? count - 1.0 : 1.0;
  out.location = reference + sums_ / count;
  out.covariance.resize(p, p);
  for (Eigen::Index j = 0; j < p; ++j) {
    for (Eigen::Index k = 0; k <= j; ++k) {
      out.covariance(j, k) = (cross_(j, k) - sums_[j] * (sums_[k] / count)) / divisor;
      out.covariance(k, j) = out.covariance(j, k);
    }
  }
}

std::uint64_t Concentration::step_work() const {
  const auto n = static_cast<std::uint64_t>(x_.rows());
  const auto p = static_cast<std::uint64_t>(x_.cols());
  return (n + h_) * (p * p + 2) + p * p * p;
}

}  // namespace morlith::multivariate::mcd::internal
