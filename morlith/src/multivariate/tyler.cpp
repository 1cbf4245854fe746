#include "morlith/multivariate/tyler.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morlith/multivariate/distances.hpp"
#include "morlith/multivariate/linalg.hpp"
#include "morlith/multivariate/mahalanobis.hpp"
#include "util/digit_median.hpp"

namespace morlith::multivariate::tyler {
namespace {

using morlith_core::Interrupt;
using morlith_core::Result;
using morlith_core::RobustError;
using Eigen::Index;

// On q, the squared distance: a row this close to the centre has no direction.
constexpr double kAtCentre = 1e-12;
// Floor of the old shape's squared Frobenius norm in the relative change.
constexpr double kChangeFloor = 1e-30;

// Rows per block of the pass. The block is held transposed (one contiguous
// run of kBlockRows values per column), so that every step below is a flat
// loop over rows that vectorises with any instruction set.
constexpr Index kBlockRows = 64;
// Independent partial sums per entry of S within a block: enough to keep the
// adder busy. A fixed count, so the grouping (and each bit of the result)
// does not depend on the vector width the compiler picks.
constexpr Index kLanes = 8;
// Rows whose q are formed together, in registers.
constexpr Index kChunk = 16;
static_assert(kBlockRows % kLanes == 0 && kBlockRows % kChunk == 0);

// The pass is compiled for AVX2 and for the baseline, and the loader picks one
// (GCC and Clang on x86-64 ELF). Both clones perform the same operations in
// the same order and never fuse a multiply-add, so they agree bit for bit.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define MORLITH_TYLER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MORLITH_TYLER_CLONES
#endif

// One block of the pass over transposed rows yt (p runs of kBlockRows values;
// rows past the block's end are zero). `weights` holds W packed as its lower
// triangle row by row, with the entries below the diagonal doubled, so that
//
//   qᵣ = yᵣᵀ W yᵣ = Σ_a y_a · (Σ_{b≤a} weights_ab · y_b).
//
// A row with q ≤ 1e-12 is skipped (weight 0; its y are finite), any other row
// (NaN included) gets 1/q, and S_ab (packed the same way) gains
// Σᵣ (y_a / qᵣ) · y_b, summed in kLanes interleaved partial sums. Returns the
// number of rows counted. `scale` and `z` are scratch of kBlockRows and
// p·kBlockRows values.
MORLITH_TYLER_CLONES
std::uint64_t add_block(const double* yt, Index rows, Index p, const double* weights, double* scale, double* z,
                        double* s) {
  constexpr Index B = kBlockRows;
  // q for kChunk rows at a time, held in registers across the whole triangle.
  for (Index r0 = 0; r0 < B; r0 += kChunk) {
    double q[kChunk] = {};
    const double* w = weights;
    for (Index a = 0; a < p; ++a) {
      double t[kChunk];
      for (Index j = 0; j < kChunk; ++j) t[j] = w[0] * yt[r0 + j];
      for (Index b = 1; b <= a; ++b) {
        for (Index j = 0; j < kChunk; ++j) t[j] += w[b] * yt[b * B + r0 + j];
      }
      for (Index j = 0; j < kChunk; ++j) q[j] += yt[a * B + r0 + j] * t[j];
      w += a + 1;
    }
    for (Index j = 0; j < kChunk; ++j) scale[r0 + j] = q[j];
  }
  std::uint64_t counted = 0;
  for (Index r = 0; r < rows; ++r) {
    const double q = scale[r];
    if (q <= kAtCentre) {  // NaN is not skipped
      scale[r] = 0.0;
    } else {
      scale[r] = 1.0 / q;
      ++counted;
    }
  }
  std::fill(scale + rows, scale + B, 0.0);
  for (Index a = 0; a < p; ++a) {
    for (Index r = 0; r < B; ++r) z[a * B + r] = yt[a * B + r] * scale[r];
  }
  for (Index a = 0; a < p; ++a) {
    const double* za = z + a * B;
    for (Index b = 0; b <= a; ++b) {
      const double* yb = yt + b * B;
      double lane[kLanes] = {};
      for (Index r = 0; r < B; r += kLanes) {
        for (Index j = 0; j < kLanes; ++j) lane[j] += za[r + j] * yb[r + j];
      }
      *s++ += ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    }
  }
  return counted;
}

// The sum S = Σ yᵢyᵢᵀ / qᵢ of one iteration. The centred rows are held block
// by block in the transposed layout of add_block; all storage is made once per
// fit and reused by every iteration.
class ShapeSum final {
 public:
  // Holds x − centre, each entry formed as x_ij − centre_j.
  ShapeSum(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& centre)
      : n_(x.rows()),
        p_(x.cols()),
        blocks_(static_cast<std::size_t>((n_ + kBlockRows - 1) / kBlockRows * p_ * kBlockRows), 0.0),
        weights_(static_cast<std::size_t>(p_ * (p_ + 1) / 2)),
        packed_(weights_.size()),
        scale_(static_cast<std::size_t>(kBlockRows)),
        z_(static_cast<std::size_t>(p_ * kBlockRows)) {
    for (Index a = 0; a < p_; ++a) {
      for (Index i = 0; i < n_; ++i) {
        blocks_[static_cast<std::size_t>(i / kBlockRows * p_ * kBlockRows + a * kBlockRows + i % kBlockRows)] =
            x(i, a) - centre[a];
      }
    }
  }

  // Forms S under the inverse shape w and returns the number of rows counted
  // (those with q > 1e-12, NaN included), or nothing when interrupted.
  std::optional<std::uint64_t> accumulate(const Eigen::MatrixXd& w, Interrupt interrupt) {
    std::size_t k = 0;
    for (Index a = 0; a < p_; ++a) {
      for (Index b = 0; b <= a; ++b, ++k) weights_[k] = a == b ? w(a, b) : 2.0 * w(a, b);
    }
    std::fill(packed_.begin(), packed_.end(), 0.0);
    std::uint64_t counted = 0;
    const std::uint64_t work = static_cast<std::uint64_t>(kBlockRows) * (4 * weights_.size() + 4);
    for (Index start = 0; start < n_; start += kBlockRows) {
      if (interrupt.requested(work)) return std::nullopt;
      const double* block = blocks_.data() + start * p_;
      counted += add_block(block, std::min(kBlockRows, n_ - start), p_, weights_.data(), scale_.data(), z_.data(),
                           packed_.data());
    }
    return counted;
  }

  // The full symmetric S from its lower triangle.
  Eigen::MatrixXd matrix() const {
    Eigen::MatrixXd s(p_, p_);
    std::size_t k = 0;
    for (Index a = 0; a < p_; ++a) {
      for (Index b = 0; b <= a; ++b, ++k) {
        s(a, b) = packed_[k];
        s(b, a) = packed_[k];
      }
    }
    return s;
  }

 private:
  Index n_;
  Index p_;
  std::vector<double> blocks_;   // the centred rows, kBlockRows at a time, transposed
  std::vector<double> weights_;  // W packed, off-diagonal entries doubled
  std::vector<double> packed_;   // S, lower triangle row by row
  std::vector<double> scale_;    // scratch of add_block
  std::vector<double> z_;
};

// ‖next − v‖_F / ‖v‖_F, both sums over the entries row by row from −0.0; the
// old norm's square is floored at 1e-30 (and replaces a NaN).
double relative_change(const Eigen::MatrixXd& next, const Eigen::MatrixXd& v) {
  double num = -0.0;
  double den = -0.0;
  for (Index i = 0; i < v.rows(); ++i) {
    for (Index j = 0; j < v.cols(); ++j) {
      const double d = next(i, j) - v(i, j);
      num += d * d;
      den += v(i, j) * v(i, j);
    }
  }
  if (!(den >= kChangeFloor)) den = kChangeFloor;
  return std::sqrt(num / den);
}

}  // namespace

Eigen::VectorXd coordinatewise_median(Eigen::Ref<const Eigen::MatrixXd> x) {
  Eigen::VectorXd medians(x.cols());
  // A selection, not a full sort: the same middle values in linear time.
  util::internal::DigitMedian median;
  for (Index j = 0; j < x.cols(); ++j) {
    medians[j] = median(std::span<const double>(x.col(j).data(), static_cast<std::size_t>(x.rows())));
  }
  return medians;
}

std::vector<bool> TylerFit::outliers_assuming_chi2_radial(double quantile) const {
  const std::span<const double> values(distances.data(), static_cast<std::size_t>(distances.size()));
  return mahalanobis::outlier_flags(values, static_cast<std::uint64_t>(shape.rows()), quantile);
}

Result<TylerFit> Tyler::fit(Eigen::Ref<const Eigen::MatrixXd> x, Interrupt interrupt) const {
  const Index n = x.rows();
  const Index p = x.cols();
  const auto needed = static_cast<std::uint64_t>(p) + 1;
  if (p == 0) return RobustError::singular_matrix();
  if (n < p + 1) return RobustError::insufficient_data(needed, static_cast<std::uint64_t>(n));
  if (location_ && location_->size() != p) {
    return RobustError::dimension_mismatch(static_cast<std::uint64_t>(p),
                                           static_cast<std::uint64_t>(location_->size()));
  }
  Eigen::VectorXd centre = location_ ? *location_ : coordinatewise_median(x);
  ShapeSum sum(x, centre);
  Eigen::MatrixXd v = Eigen::MatrixXd::Identity(p, p);
  // Counting completed iterations from 0 keeps the loop finite even when
  // max_iter is the largest count; max_iter = 0 ends in NoConvergence(0).
  for (std::uint64_t done = 0; done < max_iter_; ++done) {
    const Result<linalg::InverseLogdet> inverse = linalg::spd_inverse_logdet(v);
    if (!inverse) return inverse.error();
    const std::optional<std::uint64_t> counted = sum.accumulate(inverse->inverse, interrupt);
    if (!counted) return RobustError::interrupted();
    if (*counted < needed) return RobustError::insufficient_data(needed, *counted);
    const Eigen::MatrixXd s = sum.matrix();
    const Result<double> logdet = linalg::spd_logdet(s);
    if (!logdet) return logdet.error();
    Eigen::MatrixXd next = s / std::exp(*logdet / static_cast<double>(p));
    const double change = relative_change(next, v);
    v = std::move(next);
    // Written as tol >= change so that a NaN on either side never converges.
    if (tol_ >= change) {
      Result<Eigen::VectorXd> distances = distances_from(x, centre, v);
      if (!distances) return distances.error();
      return TylerFit{std::move(centre), std::move(v), std::move(*distances)};
    }
  }
  return RobustError::no_convergence(max_iter_);
}

}  // namespace morlith::multivariate::tyler
