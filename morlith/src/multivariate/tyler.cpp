#include "morlith/multivariate/tyler.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morlith/multivariate/data_frame.hpp"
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
using internal::PowerOfTwo;
using internal::overflows;

// On q, the squared distance of a row in the data's unit: a row this close to
// the centre has no direction.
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
// values; rows past the block's end and variables past p are zero), in two
// halves with the choice of each row's factor between them.
//
// block_squares: `weights` holds W packed as its lower triangle row by row,
// with the entries below the diagonal doubled, so that
//
//   qᵣ = yᵣᵀ W yᵣ = Σ_a y_a · (Σ_{b≤a} weights_ab · y_b),
//
// formed for sixteen rows at a time in registers, into q.
MORLITH_TYLER_CLONES
void block_squares(const double* yt, Index p, const double* weights, double* q) {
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
    store(q + r0, q0);
    store(q + r0 + 4, q1);
    store(q + r0 + 8, q2);
    store(q + r0 + 12, q3);
  }
}

// block_products: for each a ≥ b the lane sums of S_ab (four, one per row
// modulo four, kept from block to block in `lanes`, padded_p × padded_p
// quads) gain (y_a · factor) · y_b. They are formed in tiles of two rows a by
// four columns b, which share their loads.
MORLITH_TYLER_CLONES
void block_products(const double* yt, Index p, Index padded_p, const double* factor, double* lanes) {
  constexpr Index B = kBlockRows;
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
}

// A row without a NaN whose y yᵀ/q the arithmetic cannot form: one with an
// infinite coordinate, or a finite one so far out that q overflows (to ±inf,
// or to NaN where its terms overflow with opposite signs). Its term is the
// limit of y yᵀ/(yᵀWy) along its direction, u uᵀ/(uᵀWu) with u = y/max|y_a|
// for a finite row and, for an infinite one, u_a = ±1 in its infinite
// coordinates and 0 in the others (the same u, up to terms far below the
// rounding of S, as a row with ±1e300 there). Such rows are summed apart, in
// row order, into a matrix that is added to S only when it holds any, so
// that the pass over ordinary rows keeps every bit.
class FarRows final {
 public:
  explicit FarRows(Index p) : sum_(Eigen::MatrixXd::Zero(p, p)) {}

  void clear() {
    sum_.setZero();
    any_ = false;
  }

  void add(const Eigen::VectorXd& u, const Eigen::MatrixXd& w) {
    const double factor = 1.0 / u.dot(w * u);
    for (Index a = 0; a < u.size(); ++a) {
      const double z = u[a] * factor;
      for (Index b = 0; b <= a; ++b) sum_(a, b) += z * u[b];
    }
    any_ = true;
  }

  bool any() const { return any_; }
  // Lower triangle only.
  const Eigen::MatrixXd& sum() const { return sum_; }

 private:
  Eigen::MatrixXd sum_;
  bool any_ = false;
};

// The sum S = Σ yᵢyᵢᵀ / qᵢ of one iteration. The centred rows are held block
// by block in the transposed layout of block_squares, in the data's unit; all
// storage is made once per fit and reused by every iteration. A rescale by a
// power of two changes no bit of S, so the unit decides only which rows are
// at the centre, and that no q over- or underflows in ordinary rows whatever
// the units.
class ShapeSum final {
 public:
  // Holds y = (x − centre) / 2^unit, each entry formed as x_ij − centre_j and
  // then rescaled (halved first where the difference overflows). A row with
  // an infinite entry (and no NaN), or a finite one that only the rescale
  // took past the largest double, is held as zeros, which the pass skips,
  // and its direction u apart.
  ShapeSum(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& centre, int unit)
      : n_(x.rows()),
        p_(x.cols()),
        padded_p_((p_ + kQuad - 1) / kQuad * kQuad),
        blocks_(static_cast<std::size_t>((n_ + kBlockRows - 1) / kBlockRows * padded_p_ * kBlockRows), 0.0),
        weights_(static_cast<std::size_t>(p_ * (p_ + 1) / 2)),
        factor_(static_cast<std::size_t>(kBlockRows)),
        lanes_(static_cast<std::size_t>(padded_p_ * padded_p_ * kQuad)),
        direction_(p_),
        far_(p_) {
    const PowerOfTwo to_unit(-unit);
    const PowerOfTwo half_to_unit(1 - unit);
    for (Index a = 0; a < p_; ++a) {
      for (Index i = 0; i < n_; ++i) {
        const double v = x(i, a);
        const double c = centre[a];
        *entry(i, a) = overflows(v, c) ? half_to_unit(v * 0.5 - c * 0.5) : to_unit(v - c);
      }
    }
    for (Index i = 0; i < n_; ++i) {
      Eigen::VectorXd& y = direction_;
      for (Index a = 0; a < p_; ++a) y[a] = *entry(i, a);
      if (y.allFinite() || y.hasNaN()) continue;
      // Its direction as FarRows takes it, from the row before the rescale.
      y = x.row(i).transpose() - centre;
      if (y.allFinite()) {
        y /= y.cwiseAbs().maxCoeff();
      } else {
        y = y.unaryExpr([](double v) { return std::isinf(v) ? std::copysign(1.0, v) : 0.0; });
      }
      apart_.push_back({i, y});
      for (Index a = 0; a < p_; ++a) *entry(i, a) = 0.0;
    }
  }

  // Forms S under the inverse shape w and returns the number of rows counted
  // (those with q > kAtCentre, NaN included, and the rows of FarRows), or
  // nothing when interrupted.
  std::optional<std::uint64_t> accumulate(const Eigen::MatrixXd& w, Interrupt interrupt) {
    std::size_t k = 0;
    for (Index a = 0; a < p_; ++a) {
      for (Index b = 0; b <= a; ++b, ++k) weights_[k] = a == b ? w(a, b) : 2.0 * w(a, b);
    }
    std::fill(lanes_.begin(), lanes_.end(), 0.0);
    far_.clear();
    auto apart = apart_.begin();
    std::uint64_t counted = 0;
    const std::uint64_t work = static_cast<std::uint64_t>(kBlockRows) * (4 * weights_.size() + 4);
    for (Index start = 0; start < n_; start += kBlockRows) {
      if (interrupt.requested(work)) return std::nullopt;
      const double* block = blocks_.data() + start * padded_p_;
      const Index rows = std::min(kBlockRows, n_ - start);
      block_squares(block, p_, weights_.data(), factor_.data());
      for (Index r = 0; r < rows; ++r) {
        const double q = factor_[r];
        if (apart != apart_.end() && apart->row == start + r) {
          factor_[r] = 0.0;  // its y are held as zeros
          far_.add((apart++)->direction, w);
          ++counted;
        } else if (!std::isfinite(q) && finite_in_block(block, r)) {
          // y is finite: y · 0 adds zeros to the lanes.
          factor_[r] = 0.0;
          far_.add(scaled_row(block, r), w);
          ++counted;
        } else if (q <= kAtCentre) {  // NaN is not skipped
          factor_[r] = 0.0;
        } else {
          factor_[r] = 1.0 / q;
          ++counted;
        }
      }
      std::fill(factor_.begin() + rows, factor_.end(), 0.0);
      block_products(block, p_, padded_p_, factor_.data(), lanes_.data());
    }
    return counted;
  }

  // The full symmetric S: each entry of the lower triangle from its four lane
  // sums, added pairwise, then the sum of the far rows when there are any.
  Eigen::MatrixXd matrix() const {
    Eigen::MatrixXd s(p_, p_);
    for (Index a = 0; a < p_; ++a) {
      for (Index b = 0; b <= a; ++b) {
        const double* l = lanes_.data() + (a * padded_p_ + b) * kQuad;
        s(a, b) = (l[0] + l[1]) + (l[2] + l[3]);
        if (far_.any()) s(a, b) += far_.sum()(a, b);
        s(b, a) = s(a, b);
      }
    }
    return s;
  }

 private:
  struct ApartRow {
    Index row;
    Eigen::VectorXd direction;  // ±1 in the infinite coordinates and 0 elsewhere, or y/max|y_a|
  };

  double* entry(Index i, Index a) {
    return blocks_.data() + (i / kBlockRows * padded_p_ + a) * kBlockRows + i % kBlockRows;
  }

  bool finite_in_block(const double* block, Index r) const {
    for (Index a = 0; a < p_; ++a) {
      if (!std::isfinite(block[a * kBlockRows + r])) return false;
    }
    return true;
  }

  // Row r of a block divided by its largest magnitude.
  const Eigen::VectorXd& scaled_row(const double* block, Index r) {
    for (Index a = 0; a < p_; ++a) direction_[a] = block[a * kBlockRows + r];
    direction_ /= direction_.cwiseAbs().maxCoeff();
    return direction_;
  }

  Index n_;
  Index p_;
  Index padded_p_;               // p rounded up to whole quads
  std::vector<double> blocks_;   // the centred rows, kBlockRows at a time, transposed
  std::vector<double> weights_;  // W packed, off-diagonal entries doubled
  std::vector<double> factor_;   // q, then the factor of each row of a block
  std::vector<double> lanes_;    // S as four lane sums per entry
  std::vector<ApartRow> apart_;  // in row order
  Eigen::VectorXd direction_;    // scratch of the constructor and scaled_row
  FarRows far_;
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

// distances_from measured in the data's unit and scaled back, so that no
// square over- or underflows where the distance itself would not; both
// rescales are by powers of two and change no other bit.
Result<Eigen::VectorXd> distances_in_unit(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& centre,
                                          const Eigen::MatrixXd& shape, int unit) {
  if (unit == 0) return distances_from(x, centre, shape);  // no copy of x
  const PowerOfTwo to_unit(-unit);
  Result<Eigen::VectorXd> distances = distances_from(x.unaryExpr(to_unit), centre.unaryExpr(to_unit), shape);
  if (distances) *distances = distances->unaryExpr(PowerOfTwo(unit));
  return distances;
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
  const int unit = internal::unit_exponent(internal::deviation_exponents(x, centre));
  ShapeSum sum(x, centre, unit);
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
      Result<Eigen::VectorXd> distances = distances_in_unit(x, centre, v, unit);
      if (!distances) return distances.error();
      return TylerFit{std::move(centre), std::move(v), std::move(*distances)};
    }
  }
  return RobustError::no_convergence(max_iter_);
}

}  // namespace morlith::multivariate::tyler
