#include "morlith/multivariate/tyler.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morlith/multivariate/distances.hpp"
#include "morlith/multivariate/linalg.hpp"
#include "morlith/multivariate/mahalanobis.hpp"
#include "morlith_core/order.hpp"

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

// Rows per block of the pass. A block is held transposed: for each variable
// one contiguous run of kBlockRows values, so that every step of the pass
// works on four rows at once.
constexpr Index kBlockRows = 64;
constexpr Index kQuad = 4;
static_assert(kBlockRows % (4 * kQuad) == 0);

// Four doubles, one per row, handled as one value: a vector type where the
// compiler has one, else a plain struct with the same element-wise meaning.
#if defined(__GNUC__) || defined(__clang__)
using Quad = double __attribute__((vector_size(4 * sizeof(double))));
#if !defined(__clang__)
// A Quad passes only between functions of this file that are inlined into
// one another: no calling convention is involved, whatever GCC warns.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#else
struct Quad {
  double v[4];
  Quad& operator+=(const Quad& o) {
    for (int l = 0; l < 4; ++l) v[l] += o.v[l];
    return *this;
  }
};
inline Quad operator*(const Quad& a, const Quad& b) {
  return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline Quad operator*(double a, const Quad& b) { return {{a * b.v[0], a * b.v[1], a * b.v[2], a * b.v[3]}}; }
#endif

inline Quad load(const double* from) {
  Quad q;
  std::memcpy(&q, from, sizeof q);
  return q;
}
inline void store(double* to, const Quad& q) { std::memcpy(to, &q, sizeof q); }

// The pass is compiled for AVX2 and for the baseline, and the loader picks one
// (x86-64 with glibc, whose loader resolves such clones, and a compiler that
// makes them). Both clones perform the same operations in the same order and
// never fuse a multiply-add, so they agree bit for bit.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define MORLITH_TYLER_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef MORLITH_TYLER_CLONES
#define MORLITH_TYLER_CLONES
#endif

// One block of the pass over transposed rows yt (padded_p runs of kBlockRows
// values; rows past the block's end and variables past p are zero).
//
// q: `weights` holds W packed as its lower triangle row by row, with the
// entries below the diagonal doubled, so that
//
//   qᵣ = yᵣᵀ W yᵣ = Σ_a y_a · (Σ_{b≤a} weights_ab · y_b),
//
// formed for sixteen rows at a time in registers.
//
// S: a row with q ≤ 1e-12 is skipped (factor 0; its y are finite), any other
// row (NaN included) gets the factor 1/q, and for each a ≥ b the lane sums of
// S_ab (four, one per row modulo four, kept from block to block in `lanes`,
// padded_p × padded_p quads) gain (y_a · factor) · y_b. They are formed in
// tiles of two rows a by four columns b, which share their loads.
//
// Returns the number of rows counted; `factor` is scratch of kBlockRows values.
MORLITH_TYLER_CLONES
std::uint64_t add_block(const double* yt, Index rows, Index p, Index padded_p, const double* weights, double* factor,
                        double* lanes) {
  constexpr Index B = kBlockRows;
  for (Index r0 = 0; r0 < B; r0 += 4 * kQuad) {
    Quad q0 = {}, q1 = {}, q2 = {}, q3 = {};
    const double* w = weights;
    for (Index a = 0; a < p; ++a) {
      const double* y = yt + r0;
      Quad t0 = w[0] * load(y), t1 = w[0] * load(y + 4), t2 = w[0] * load(y + 8), t3 = w[0] * load(y + 12);
      for (Index b = 1; b <= a; ++b) {
        y = yt + b * B + r0;
        t0 += w[b] * load(y);
        t1 += w[b] * load(y + 4);
        t2 += w[b] * load(y + 8);
        t3 += w[b] * load(y + 12);
      }
      y = yt + a * B + r0;
      q0 += load(y) * t0;
      q1 += load(y + 4) * t1;
      q2 += load(y + 8) * t2;
      q3 += load(y + 12) * t3;
      w += a + 1;
    }
    store(factor + r0, q0);
    store(factor + r0 + 4, q1);
    store(factor + r0 + 8, q2);
    store(factor + r0 + 12, q3);
  }
  std::uint64_t counted = 0;
  for (Index r = 0; r < rows; ++r) {
    const double q = factor[r];
    if (q <= kAtCentre) {  // NaN is not skipped
      factor[r] = 0.0;
    } else {
      factor[r] = 1.0 / q;
      ++counted;
    }
  }
  std::fill(factor + rows, factor + B, 0.0);
  for (Index a0 = 0; a0 < p; a0 += 2) {
    for (Index b0 = 0; b0 <= a0 + 1 && b0 < p; b0 += 4) {
      double* upper = lanes + (a0 * padded_p + b0) * kQuad;
      double* lower = upper + padded_p * kQuad;
      Quad s00 = load(upper), s01 = load(upper + 4), s02 = load(upper + 8), s03 = load(upper + 12);
      Quad s10 = load(lower), s11 = load(lower + 4), s12 = load(lower + 8), s13 = load(lower + 12);
      const double* ya = yt + a0 * B;
      const double* yb = yt + b0 * B;
      for (Index r = 0; r < B; r += kQuad) {
        const Quad f = load(factor + r);
        const Quad z0 = load(ya + r) * f;
        const Quad z1 = load(ya + B + r) * f;
        const Quad y0 = load(yb + r), y1 = load(yb + B + r), y2 = load(yb + 2 * B + r), y3 = load(yb + 3 * B + r);
        s00 += z0 * y0;
        s01 += z0 * y1;
        s02 += z0 * y2;
        s03 += z0 * y3;
        s10 += z1 * y0;
        s11 += z1 * y1;
        s12 += z1 * y2;
        s13 += z1 * y3;
      }
      store(upper, s00);
      store(upper + 4, s01);
      store(upper + 8, s02);
      store(upper + 12, s03);
      store(lower, s10);
      store(lower + 4, s11);
      store(lower + 8, s12);
      store(lower + 12, s13);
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
        padded_p_((p_ + kQuad - 1) / kQuad * kQuad),
        blocks_(static_cast<std::size_t>((n_ + kBlockRows - 1) / kBlockRows * padded_p_ * kBlockRows), 0.0),
        weights_(static_cast<std::size_t>(p_ * (p_ + 1) / 2)),
        factor_(static_cast<std::size_t>(kBlockRows)),
        lanes_(static_cast<std::size_t>(padded_p_ * padded_p_ * kQuad)) {
    for (Index a = 0; a < p_; ++a) {
      for (Index i = 0; i < n_; ++i) {
        blocks_[static_cast<std::size_t>((i / kBlockRows * padded_p_ + a) * kBlockRows + i % kBlockRows)] =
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
    std::fill(lanes_.begin(), lanes_.end(), 0.0);
    std::uint64_t counted = 0;
    const std::uint64_t work = static_cast<std::uint64_t>(kBlockRows) * (4 * weights_.size() + 4);
    for (Index start = 0; start < n_; start += kBlockRows) {
      if (interrupt.requested(work)) return std::nullopt;
      const double* block = blocks_.data() + start * padded_p_;
      counted += add_block(block, std::min(kBlockRows, n_ - start), p_, padded_p_, weights_.data(), factor_.data(),
                           lanes_.data());
    }
    return counted;
  }

  // The full symmetric S: each entry of the lower triangle from its four lane
  // sums, added pairwise.
  Eigen::MatrixXd matrix() const {
    Eigen::MatrixXd s(p_, p_);
    for (Index a = 0; a < p_; ++a) {
      for (Index b = 0; b <= a; ++b) {
        const double* l = lanes_.data() + (a * padded_p_ + b) * kQuad;
        s(a, b) = (l[0] + l[1]) + (l[2] + l[3]);
        s(b, a) = s(a, b);
      }
    }
    return s;
  }

 private:
  Index n_;
  Index p_;
  Index padded_p_;               // p rounded up to whole quads
  std::vector<double> blocks_;   // the centred rows, kBlockRows at a time, transposed
  std::vector<double> weights_;  // W packed, off-diagonal entries doubled
  std::vector<double> factor_;   // scratch of add_block
  std::vector<double> lanes_;    // S as four lane sums per entry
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
  // A selection, not a full sort, on one copy reused for every column.
  std::vector<double> column(static_cast<std::size_t>(x.rows()));
  for (Index j = 0; j < x.cols(); ++j) {
    std::copy(x.col(j).begin(), x.col(j).end(), column.begin());
    medians[j] = morlith_core::median_in_place(column);
  }
  return medians;
}

Result<std::vector<bool>> TylerFit::outliers_assuming_chi2_radial(double quantile) const {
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
