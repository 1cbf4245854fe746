#include "multivariate/row_span.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morlith::multivariate::mcd::internal {

namespace {

// Column magnitudes up to this leave room for the sums of squares of any
// number of rows.
constexpr double kRoomy = 0x1p960;

// The power of two that brings a column whose values reach `largest` back
// within kRoomy; 1 for every other column.
double unit_for(double largest) {
  return largest > kRoomy ? std::ldexp(1.0, std::ilogb(kRoomy) - std::ilogb(largest)) : 1.0;
}

// √(a² + b²): the plain formula, a few times faster than std::hypot, where
// neither square can overflow nor the larger underflow; both scale exactly
// with a power of two.
double radius_of(double a, double b) {
  const double larger = std::max(std::abs(a), std::abs(b));
  if (larger > 0x1p-500 && larger < 0x1p500) return std::sqrt(a * a + b * b);
  return std::hypot(a, b);
}

}  // namespace

RowSpan::RowSpan(Eigen::Index p)
    : reference_(p),
      r_(RowMajor::Zero(p, p)),
      offset_(p),
      magnitude_(Eigen::VectorXd::Zero(p)),
      offset_magnitude_(Eigen::VectorXd::Zero(p)),
      unit_(Eigen::VectorXd::Ones(p)),
      clearance_(kUsualClearance) {}

void RowSpan::judge_at(Clearance clearance) { clearance_ = clearance; }

void RowSpan::reset(Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>> reference) {
  reference_ = reference.transpose();
  unit_.setOnes();
  r_.setZero();
  magnitude_ = reference_.cwiseAbs();
  offset_magnitude_.setZero();
  rows_ = 1;
  for (Eigen::Index j = 0; j < reference_.size(); ++j) recount(j, unit_for(magnitude_[j]));
}

void RowSpan::add(Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>> row) {
  const Eigen::Index p = r_.rows();
  ++rows_;
  double* offset = offset_.data();
  for (Eigen::Index j = 0; j < p; ++j) {
    if (std::abs(row[j]) > kRoomy) {
      const double unit = unit_for(std::abs(row[j]));
      if (unit < unit_[j]) recount(j, unit);
    }
    const double value = row[j] * unit_[j];
    offset[j] = value - reference_[j];
    magnitude_[j] = std::max(magnitude_[j], std::abs(value));
    offset_magnitude_[j] = std::max(offset_magnitude_[j], std::abs(offset[j]));
  }
  // Rotate the offset into R, one variable at a time; R is kept by rows so
  // that a rotation runs along contiguous memory.
  double* r = r_.data();
  for (Eigen::Index k = 0; k < p; ++k) {
    const double a = offset[k];
    if (a == 0.0) continue;
    double* rk = r + k * p;
    const double radius = radius_of(rk[k], a);
    const double inverse = 1.0 / radius;
    const double c = rk[k] * inverse;
    const double s = a * inverse;
    rk[k] = radius;
    for (Eigen::Index j = k + 1; j < p; ++j) {
      const double upper = rk[j];
      rk[j] = c * upper + s * offset[j];
      offset[j] = c * offset[j] - s * upper;
    }
  }
}

bool RowSpan::assign(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Index reference, std::span<const Eigen::Index> rows,
                     morlith_core::Interrupt interrupt) {
  reset(x.row(reference));
  // R_kk is a root sum of squares of the offsets: a column whose values come
  // near the largest double is counted in a smaller power of two, which
  // changes no decision and keeps R finite.
  Eigen::VectorXd largest = x.row(reference).transpose().cwiseAbs();
  for (const Eigen::Index i : rows) largest = largest.cwiseMax(x.row(i).transpose().cwiseAbs());
  for (Eigen::Index j = 0; j < largest.size(); ++j) recount(j, unit_for(largest[j]));
  const auto work = static_cast<std::uint64_t>(r_.rows() * r_.rows());
  for (const Eigen::Index i : rows) {
    if (interrupt.requested(work)) return false;
    add(x.row(i));
  }
  return true;
}

void RowSpan::recount(Eigen::Index j, double unit) {
  // A power of two: every quantity of column j keeps its bits, only its
  // exponent moves.
  const double factor = unit / unit_[j];
  unit_[j] = unit;
  reference_[j] *= factor;
  magnitude_[j] *= factor;
  offset_magnitude_[j] *= factor;
  r_.col(j).head(j + 1) *= factor;
}

RowSpan::Allowance RowSpan::allowance() const {
  const double m = static_cast<double>(rows_);
  constexpr double epsilon = std::numeric_limits<double>::epsilon();
  return {clearance_.values * epsilon * std::sqrt(m), clearance_.building * epsilon * m};
}

bool RowSpan::may_span() const {
  const Allowance per = allowance();
  for (Eigen::Index k = 0; k < r_.rows(); ++k) {
    // Written so that a NaN fails.
    if (!(r_(k, k) > per.value * magnitude_[k] + per.offset * offset_magnitude_[k])) return false;
  }
  return true;
}

bool RowSpan::spans() const { return spans_in_units(magnitude_, offset_magnitude_); }

bool RowSpan::spans(const Eigen::VectorXd& values_scale, const Eigen::VectorXd& offsets_scale) const {
  return spans_in_units(values_scale.cwiseProduct(unit_), offsets_scale.cwiseProduct(unit_));
}

bool RowSpan::spans_in_units(const Eigen::VectorXd& values_scale, const Eigen::VectorXd& offsets_scale) const {
  const Eigen::Index p = r_.rows();
  for (Eigen::Index k = 0; k < p; ++k) {
    // Written so that a NaN fails.
    if (!(r_(k, k) > 0.0)) return false;
  }
  const Allowance per = allowance();
  // With v the coefficients of variable k regressed on the earlier ones,
  // (−v, 1)/R_kk is column k of R⁻¹: one inverse gives every reach, and the
  // test R_kk > allowance · (|x_k| + Σ |v_j|·|x_j|) reads
  // 1 > allowance · Σ_{j≤k} |R⁻¹_jk|·|x_j|.
  RowMajor inverse = RowMajor::Identity(p, p);
  r_.triangularView<Eigen::Upper>().solveInPlace(inverse);
  const Eigen::VectorXd reach = per.value * (inverse.cwiseAbs().transpose() * values_scale) +
                                per.offset * (inverse.cwiseAbs().transpose() * offsets_scale);
  return (reach.array() < 1.0).all();
}

}  // namespace morlith::multivariate::mcd::internal
