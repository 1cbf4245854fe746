#include "morlith/multivariate/m_scatter.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morlith/multivariate/chi2.hpp"
#include "morlith/multivariate/distances.hpp"
#include "morlith/multivariate/linalg.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/scale.hpp"
#include "morlith_core/scale/mad.hpp"

namespace morlith::multivariate::m_scatter::internal {

namespace {

using morlith_core::Result;
using morlith_core::RobustError;

// Guards δ's denominator when both the location and the scatter are zero.
constexpr double kChangeFloor = 1e-30;

double median_of(const Eigen::VectorXd& values) {
  std::vector<double> copy(values.data(), values.data() + values.size());
  return morlith_core::median_in_place(copy);
}

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// The four sums of δ: one square at a time, in index order (a matrix row by
// row), from −0.0, so that a repeated fit reproduces δ bit for bit.
double squared_distance(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  double sum = -0.0;
  for (Eigen::Index j = 0; j < a.size(); ++j) {
    const double d = a[j] - b[j];
    sum += d * d;
  }
  return sum;
}

double squared_distance(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  double sum = -0.0;
  for (Eigen::Index j = 0; j < a.rows(); ++j) {
    for (Eigen::Index k = 0; k < a.cols(); ++k) {
      const double d = a(j, k) - b(j, k);
      sum += d * d;
    }
  }
  return sum;
}

double squared_norm(const Eigen::VectorXd& a) {
  double sum = -0.0;
  for (Eigen::Index j = 0; j < a.size(); ++j) sum += a[j] * a[j];
  return sum;
}

double squared_norm(const Eigen::MatrixXd& a) {
  double sum = -0.0;
  for (Eigen::Index j = 0; j < a.rows(); ++j) {
    for (Eigen::Index k = 0; k < a.cols(); ++k) sum += a(j, k) * a(j, k);
  }
  return sum;
}

// The squared distances of the rows under (μ, W) by linalg::mahalanobis_sq,
// where far_distance measures again each row whose square is not a number
// ≥ 0: a row with an infinite coordinate (and no NaN) gets +inf, a finite
// row whose terms overflow its rescaled square. Any other row keeps what the
// arithmetic gives, so finite data keep every bit.
Eigen::VectorXd squares_under(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& location,
                              const Eigen::MatrixXd& inverse) {
  Eigen::VectorXd squares = linalg::mahalanobis_sq(x, location, inverse);
  for (Eigen::Index i = 0; i < squares.size(); ++i) {
    if (squares[i] >= 0.0) continue;
    if (const std::optional<double> far = far_distance(x.row(i), location, inverse)) squares[i] = *far * *far;
  }
  return squares;
}

// A row of weight zero without a NaN adds nothing to the weighted sums and
// is skipped: every robust loss gives weight 0 to a row at +inf, whose
// products would be 0 · inf = NaN. For a finite row this changes no bit: the
// sums start at +0 and never become −0, so its ±0 products left them as they
// were. A NaN still flows into the sums, as everywhere else.
bool adds_nothing(Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>> row, double w) {
  return w == 0.0 && !row.hasNaN();
}

// μ′_j = (Σ_i x_ij · w_i) / sw, the rows added in order, each as product + sum.
Eigen::VectorXd weighted_mean(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& w, double sw) {
  Eigen::VectorXd mean = Eigen::VectorXd::Zero(x.cols());
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    if (adds_nothing(x.row(i), w[i])) continue;
    for (Eigen::Index j = 0; j < x.cols(); ++j) mean[j] = x(i, j) * w[i] + mean[j];
  }
  for (Eigen::Index j = 0; j < x.cols(); ++j) mean[j] = mean[j] / sw;
  return mean;
}

// S_jk = (Σ_i c_ik · (c_ij · w_i)) / sw, the rows added in order (less those
// that add nothing, as in weighted_mean). S_jk and S_kj are each built from
// their own products, so they may differ in the last bit; the Cholesky steps
// read the lower triangle only.
Eigen::MatrixXd weighted_scatter(const Eigen::MatrixXd& c, const Eigen::VectorXd& w, double sw) {
  const Eigen::Index p = c.cols();
  Eigen::MatrixXd s = Eigen::MatrixXd::Zero(p, p);
  for (Eigen::Index i = 0; i < c.rows(); ++i) {
    if (adds_nothing(c.row(i), w[i])) continue;
    for (Eigen::Index j = 0; j < p; ++j) {
      const double t = c(i, j) * w[i];
      for (Eigen::Index k = 0; k < p; ++k) s(j, k) = c(i, k) * t + s(j, k);
    }
  }
  return s / sw;
}

}  // namespace

Result<Estimate> start(Eigen::Ref<const Eigen::MatrixXd> x) {
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  if (p == 0) return RobustError::singular_matrix();
  if (n < p + 1) {
    return RobustError::insufficient_data(static_cast<std::uint64_t>(p) + 1, static_cast<std::uint64_t>(n));
  }
  const morlith_core::scale::Mad mad(morlith_core::scale::MAD_CONSISTENCY);
  Estimate estimate{Eigen::VectorXd(p), Eigen::MatrixXd::Zero(p, p)};
  std::vector<double> column(static_cast<std::size_t>(n));
  for (Eigen::Index j = 0; j < p; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) column[static_cast<std::size_t>(i)] = x(i, j);
    const auto t = mad.scale(column);
    if (!t) return t.error();
    estimate.scatter(j, j) = *t * *t;
    estimate.location[j] = morlith_core::median_in_place(column);
  }
  return estimate;
}

Result<Eigen::VectorXd> relative_distances(Eigen::Ref<const Eigen::MatrixXd> x, const Estimate& current) {
  auto inverse = linalg::spd_inverse_logdet(current.scatter);
  if (!inverse) return inverse.error();
  Eigen::VectorXd d = squares_under(x, current.location, inverse->inverse).cwiseSqrt();
  const double med = median_of(d);
  if (!finite_positive(med)) return RobustError::degenerate_scale();
  for (Eigen::Index i = 0; i < d.size(); ++i) d[i] = d[i] / med;
  return d;
}

Result<Estimate> weighted_step(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& w, double c50) {
  const double sw = w.sum();
  if (!finite_positive(sw)) return RobustError::degenerate_scale();
  Eigen::VectorXd mean = weighted_mean(x, w, sw);
  Eigen::MatrixXd s = weighted_scatter(linalg::center(x, mean), w, sw);
  auto inverse = linalg::spd_inverse_logdet(s);
  if (!inverse) return inverse.error();
  const double m2 = median_of(squares_under(x, mean, inverse->inverse));
  // Not for m2 = 0 or NaN: the scatter is then left as it is.
  if (m2 > 0.0) s = (s * m2) / c50;
  return Estimate{std::move(mean), std::move(s)};
}

double relative_change(const Estimate& before, const Estimate& after) {
  const double a = squared_distance(after.location, before.location);
  const double b = squared_distance(after.scatter, before.scatter);
  const double c = squared_norm(before.location);
  const double e = squared_norm(before.scatter);
  return std::sqrt((a + b) / ((c + e) + kChangeFloor));
}

Result<ScatterFit> converged(Eigen::Ref<const Eigen::MatrixXd> x, Estimate estimate, Eigen::VectorXd w) {
  auto distances = distances_from(x, estimate.location, estimate.scatter);
  if (!distances) return distances.error();
  return ScatterFit{std::move(estimate.location), std::move(estimate.scatter), std::move(*distances), std::move(w)};
}

Result<ScatterFit> moved_back(const multivariate::internal::DataFrame& frame, ScatterFit fit) {
  Result<Eigen::MatrixXd> scatter = frame.scatter_back(fit.scatter);
  if (!scatter) return scatter.error();
  return ScatterFit{frame.location_back(fit.location), std::move(*scatter), std::move(fit.distances),
                    std::move(fit.weights)};
}

double chi2_median(Eigen::Index p) { return chi2::chi2_quantile(0.5, static_cast<double>(p)); }

}  // namespace morlith::multivariate::m_scatter::internal
