#include "morlith/wls.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace morlith::wls {
namespace {

using morlith_core::Result;
using morlith_core::RobustError;

constexpr double EPSILON = 2.220446049250313e-16;  // 2⁻⁵²

std::uint64_t count(Eigen::Index size) { return static_cast<std::uint64_t>(size); }

// The shape and weight checks, in the order callers rely on for which error
// they see first.
std::optional<RobustError> first_input_error(Eigen::Ref<const Eigen::MatrixXd> x,
                                             Eigen::Ref<const Eigen::VectorXd> y,
                                             Eigen::Ref<const Eigen::VectorXd> w) {
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  if (y.size() != n) return RobustError::dimension_mismatch(count(n), count(y.size()));
  if (w.size() != n) return RobustError::dimension_mismatch(count(n), count(w.size()));
  if (p == 0) return RobustError::singular_matrix();
  if (n < p) return RobustError::insufficient_data(count(p), count(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    // Written so that NaN fails too; -0.0 < 0 is false, so -0.0 passes.
    if (!std::isfinite(w[i]) || w[i] < 0.0) return RobustError::invalid_weight(w[i]);
  }
  return std::nullopt;
}

// The two kernels of the reflections, on contiguous columns. The factorisation
// is a stream of dot products and updates over long columns and nothing else,
// so on a processor with AVX2 and FMA (checked once, at run time; the library
// is built for the baseline instruction set) they run on four-wide fused
// multiply-adds; elsewhere through Eigen. The two paths differ only in
// rounding (summation order, fused products).
#if defined(__GNUC__) && defined(__x86_64__)
#define MORLITH_WLS_WIDE_KERNELS 1

__attribute__((target("avx2,fma"))) double dot_wide(const double* a, const double* b, Eigen::Index n) {
  __m256d s0 = _mm256_setzero_pd();
  __m256d s1 = _mm256_setzero_pd();
  __m256d s2 = _mm256_setzero_pd();
  __m256d s3 = _mm256_setzero_pd();
  Eigen::Index i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), s0);
    s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4), s1);
    s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 8), _mm256_loadu_pd(b + i + 8), s2);
    s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 12), _mm256_loadu_pd(b + i + 12), s3);
  }
  for (; i + 4 <= n; i += 4) s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), s0);
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
  double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

// y ← y − alpha·x
__attribute__((target("avx2,fma"))) void subtract_scaled_wide(double alpha, const double* x, double* y,
                                                               Eigen::Index n) {
  const __m256d factor = _mm256_set1_pd(alpha);
  Eigen::Index i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_pd(y + i, _mm256_fnmadd_pd(factor, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
    _mm256_storeu_pd(y + i + 4, _mm256_fnmadd_pd(factor, _mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(y + i + 4)));
  }
  for (; i < n; ++i) y[i] -= alpha * x[i];
}

bool wide_kernels_available() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}
#endif

template <class A, class B>
double dot(const A& a, const B& b) {
#ifdef MORLITH_WLS_WIDE_KERNELS
  if (wide_kernels_available()) return dot_wide(a.data(), b.data(), a.size());
#endif
  return a.dot(b);
}

template <class X, class Y>
void subtract_scaled(double alpha, const X& x, Y&& y) {
#ifdef MORLITH_WLS_WIDE_KERNELS
  if (wide_kernels_available()) return subtract_scaled_wide(alpha, x.data(), y.data(), x.size());
#endif
  y -= alpha * x;
}

// Squares of entries beyond about 2^±511 leave the range of doubles (to
// infinity or into the denormals) long before the entries themselves do, so
// a norm or reflector taken from plain sums of squares is wrong for a design
// whose columns are all that large or that small: a reflector would drop a
// tail it sees as zero and return wrong coefficients as a success. Sums of
// squares inside [2^-900, 2^900] are exact enough; outside it the column is
// rescaled by a power of two first, which is exact. Inside the range the
// arithmetic is the plain one, step for step.
constexpr double SQUARES_LOW = 0x1p-900;
constexpr double SQUARES_HIGH = 0x1p900;
constexpr double ENTRY_HIGH = 0x1p450;  // its square reaches SQUARES_HIGH

// The binary exponent by which a vector should be rescaled, or nullopt when
// its largest magnitude is moderate, zero or not finite (an infinity or a NaN
// keeps its plain arithmetic).
std::optional<int> rescaling_exponent(Eigen::Ref<const Eigen::VectorXd> v) {
  const double largest = v.cwiseAbs().maxCoeff();
  if (largest == 0.0 || !std::isfinite(largest)) return std::nullopt;
  const int exponent = std::ilogb(largest);
  if (exponent > -300 && exponent < 300) return std::nullopt;
  return exponent;
}

void scale_by_power_of_two(Eigen::Ref<Eigen::VectorXd> v, int exponent) {
  for (double& entry : v) entry = std::ldexp(entry, exponent);
}

// ‖v‖₂.
double column_norm(Eigen::Ref<const Eigen::VectorXd> v) {
  const double squared = dot(v, v);
  if (!(squared < SQUARES_LOW || squared > SQUARES_HIGH)) return std::sqrt(squared);  // NaN included
  const std::optional<int> exponent = rescaling_exponent(v);
  if (!exponent) return std::sqrt(squared);
  double rescaled = 0.0;
  for (const double entry : v) {
    const double unit = std::ldexp(entry, -*exponent);
    rescaled += unit * unit;
  }
  return std::ldexp(std::sqrt(rescaled), *exponent);
}

// Eigen's makeHouseholderInPlace for a real column, except that the tail is
// scaled by a reciprocal instead of divided element by element: the division
// was the costliest part of building a reflector on a long column.
// v = (1, essential) with H = I − τ·v·vᵀ and H·column = (β, 0, …, 0).
void make_householder_in_range(Eigen::Ref<Eigen::VectorXd> column, double tail_squared_norm, double& tau,
                               double& beta) {
  auto tail = column.tail(column.size() - 1);
  const double c0 = column[0];
  if (tail_squared_norm <= std::numeric_limits<double>::min()) {
    tau = 0.0;
    beta = c0;
    tail.setZero();
    return;
  }
  beta = std::sqrt(c0 * c0 + tail_squared_norm);
  if (c0 >= 0.0) beta = -beta;
  tail *= 1.0 / (c0 - beta);
  tau = (beta - c0) / beta;
}

// The same, for a column of any finite scale: τ and the essential part do not
// change when the column is multiplied by a power of two, β scales with it.
void make_householder(Eigen::Ref<Eigen::VectorXd> column, double& tau, double& beta) {
  auto tail = column.tail(column.size() - 1);
  const double tail_squared_norm = column.size() == 1 ? 0.0 : dot(tail, tail);
  const bool out_of_range = tail_squared_norm < SQUARES_LOW || tail_squared_norm > SQUARES_HIGH ||
                            std::abs(column[0]) > ENTRY_HIGH;
  const std::optional<int> exponent = out_of_range ? rescaling_exponent(column) : std::nullopt;
  if (!exponent) return make_householder_in_range(column, tail_squared_norm, tau, beta);
  scale_by_power_of_two(column, -*exponent);
  make_householder_in_range(column, column.size() == 1 ? 0.0 : dot(tail, tail), tau, beta);
  beta = std::ldexp(beta, *exponent);
}

// A row of weight zero carries nothing, whatever its values; but where one
// holds ±∞ or NaN, its scaled entry 0·value is NaN and would spread through
// every reflection. Such an entry becomes the zero that a finite value of the
// same sign gives. Only NaN products are touched, so finite data keeps every
// bit it had. Returns whether anything changed.
bool clear_unweighted(const Eigen::VectorXd& sqrt_w, Eigen::Ref<const Eigen::VectorXd> values,
                      Eigen::Ref<Eigen::VectorXd> scaled) {
  bool changed = false;
  for (Eigen::Index i = 0; i < scaled.size(); ++i) {
    if (sqrt_w[i] == 0.0 && std::isnan(scaled[i])) {
      scaled[i] = sqrt_w[i] * std::copysign(1.0, values[i]);
      changed = true;
    }
  }
  return changed;
}

// Householder QR with column pivoting of X_w = diag(√w)·x, carrying y_w =
// √w·y as an extra last column through every reflection, so that it ends as
// Qᵀy_w. Pivoting, reflector construction and the norm downdate follow
// LAPACK's xGEQPF (and Eigen's ColPivHouseholderQR) step for step, apart from
// the rescaling of columns beyond 2^±450 or so (see column_norm): at step k
// the column of largest updated norm among positions k … p−1 takes position
// k, the first one on ties; a NaN norm at k is never displaced.
//
// The design is tall and thin, so each step is a pass over long columns and
// memory traffic is what costs. Hence: columns are never moved (`order` maps
// a position to its column, and R(i, j) is a(i, order[j])); each column is
// scaled and its norm taken in one visit; and the trailing columns are
// reflected one at a time, dot product then update while the column is still
// in cache, with its norm downdated (or recomputed) in the same visit.
void factor_in_place(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
                     const Eigen::VectorXd& sqrt_w, Eigen::MatrixXd& a, Eigen::VectorXd& norms_updated,
                     Eigen::VectorXd& norms_direct, Eigen::VectorXi& order) {
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  const double downdate_threshold = std::sqrt(EPSILON);
  a.resize(n, p + 1);
  norms_updated.resize(p);
  norms_direct.resize(p);
  order.resize(p);
  for (Eigen::Index j = 0; j < p; ++j) {
    a.col(j) = sqrt_w.cwiseProduct(x.col(j));
    norms_direct[j] = column_norm(a.col(j));
    // A NaN norm is the cheap sign of a NaN entry.
    if (std::isnan(norms_direct[j]) && clear_unweighted(sqrt_w, x.col(j), a.col(j))) {
      norms_direct[j] = column_norm(a.col(j));
    }
    norms_updated[j] = norms_direct[j];
    order[j] = static_cast<int>(j);
  }
  a.col(p) = sqrt_w.cwiseProduct(y);
  if (a.col(p).hasNaN()) clear_unweighted(sqrt_w, y, a.col(p));

  for (Eigen::Index k = 0; k < p; ++k) {
    Eigen::Index pivot = k;
    for (Eigen::Index j = k + 1; j < p; ++j) {
      if (norms_updated[j] > norms_updated[pivot]) pivot = j;
    }
    if (pivot != k) {
      std::swap(norms_updated[k], norms_updated[pivot]);
      std::swap(norms_direct[k], norms_direct[pivot]);
      std::swap(order[k], order[pivot]);
    }

    double tau = 0.0;
    double beta = 0.0;
    auto reflected = a.col(order[k]);
    make_householder(reflected.tail(n - k), tau, beta);
    reflected[k] = beta;

    const auto essential = reflected.tail(n - k - 1);
    for (Eigen::Index j = k + 1; j <= p; ++j) {
      auto column = a.col(j == p ? p : order[j]);
      auto below = column.tail(n - k - 1);
      if (tau != 0.0) {  // τ = 0 is the identity (and must not turn an infinity into NaN)
        const double projection = tau * (column[k] + dot(essential, below));
        column[k] -= projection;
        subtract_scaled(projection, essential, below);
      }
      // Row k leaves the trailing rows even when nothing was reflected.
      if (j == p || norms_updated[j] == 0.0) continue;  // the response carries no norm
      double ratio = std::abs(column[k]) / norms_updated[j];
      ratio = (1.0 + ratio) * (1.0 - ratio);
      ratio = ratio < 0.0 ? 0.0 : ratio;
      const double drift = norms_updated[j] / norms_direct[j];
      if (ratio * (drift * drift) <= downdate_threshold) {
        norms_direct[j] = column_norm(below);
        norms_updated[j] = norms_direct[j];
      } else {
        norms_updated[j] *= std::sqrt(ratio);
      }
    }
  }
}

// The rank test on R's diagonal R(i, i) = a(i, order[i]).
bool has_full_rank(const Eigen::MatrixXd& a, const Eigen::VectorXi& order) {
  const Eigen::Index p = order.size();
  double largest = 0.0;
  for (Eigen::Index i = 0; i < p; ++i) {
    const double magnitude = std::abs(a(i, order[i]));
    if (magnitude > largest) largest = magnitude;  // a NaN never compares greater
  }
  const double tau = (static_cast<double>(a.rows()) * largest) * EPSILON;
  for (Eigen::Index i = 0; i < p; ++i) {
    if (!(std::abs(a(i, order[i])) > tau)) return false;  // also rejects NaN
  }
  return true;
}

}  // namespace

Eigen::VectorXd Workspace::r_diagonal() const {
  Eigen::VectorXd diagonal(permutation_.size());
  for (Eigen::Index i = 0; i < permutation_.size(); ++i) diagonal[i] = factor_(i, permutation_[i]);
  return diagonal;
}

Result<Eigen::VectorXd> weighted_least_squares(Eigen::Ref<const Eigen::MatrixXd> x,
                                               Eigen::Ref<const Eigen::VectorXd> y,
                                               Eigen::Ref<const Eigen::VectorXd> w) {
  Workspace workspace;
  return weighted_least_squares(x, y, w, workspace);
}

Result<Eigen::VectorXd> weighted_least_squares(Eigen::Ref<const Eigen::MatrixXd> x,
                                               Eigen::Ref<const Eigen::VectorXd> y,
                                               Eigen::Ref<const Eigen::VectorXd> w, Workspace& workspace) {
  if (const auto error = first_input_error(x, y, w)) return *error;
  const Eigen::Index p = x.cols();

  Eigen::VectorXd& sqrt_w = workspace.sqrt_weights_;
  sqrt_w = w.cwiseSqrt();
  factor_in_place(x, y, sqrt_w, workspace.factor_, workspace.norms_updated_, workspace.norms_direct_,
                  workspace.permutation_);
  const Eigen::MatrixXd& a = workspace.factor_;
  const Eigen::VectorXi& order = workspace.permutation_;
  if (!has_full_rank(a, order)) return RobustError::singular_matrix();

  // Back substitution on R, read through the column order. Every pivot passed
  // the rank test, so the full triangle takes part.
  Eigen::VectorXd& solution = workspace.solution_;
  solution = a.col(p).head(p);
  for (Eigen::Index i = p - 1; i >= 0; --i) {
    double sum = solution[i];
    for (Eigen::Index j = i + 1; j < p; ++j) sum -= a(i, order[j]) * solution[j];
    solution[i] = sum / a(i, order[i]);
  }
  Eigen::VectorXd beta(p);
  for (Eigen::Index i = 0; i < p; ++i) beta[order[i]] = solution[i];
  return beta;
}

}  // namespace morlith::wls
