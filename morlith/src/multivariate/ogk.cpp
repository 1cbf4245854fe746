/*
 * Helpers for an OGK fit: a shape check, a rotation step that projects data onto eigenvectors and
 * folds each scale-and-rotation into a running transform `a`, composition of location and scatter
 * through the final `a`, and a finish that tries hard reweighting before falling back to the raw
 * estimate.
 */
#include "morlith/multivariate/ogk.hpp"

#include <utility>
#include <vector>

#include "morlith/multivariate/correction.hpp"
#include "morlith/multivariate/distances.hpp"
#include "morlith/multivariate/linalg.hpp"
#include "morlith_core/order.hpp"

namespace morlith::multivariate::ogk::internal {

using morlith_core::Result;
using morlith_core::RobustError;

// Needs at least p + 1 rows, so p = 3 asks for 4.
Result<bool> check_shape(Eigen::Index n, Eigen::Index p) {
  if (p == 0) return RobustError::singular_matrix();
  if (n < p + 1) {
    return RobustError::insufficient_data(static_cast<std::uint64_t>(p) + 1, static_cast<std::uint64_t>(n));
  }
  return true;
}

// On failure z and a stay unchanged; otherwise a is right-multiplied by diag(s)·E, so repeated
// calls accumulate the transform.
Result<bool> rotate(const Eigen::VectorXd& s, const Eigen::MatrixXd& y, const Eigen::MatrixXd& u, Eigen::MatrixXd& z,
                    Eigen::MatrixXd& a) {
  auto eigen = linalg::symmetric_eigen(u);
  if (!eigen) return eigen.error();
  const Eigen::MatrixXd& e = eigen->eigenvectors;
  z = y * e;
  const Eigen::MatrixXd d = s.asDiagonal() * e;
  a = a * d;
  return true;
}

// The scatter is a·diag(gamma)·aᵀ.
RawOgk compose(const Eigen::MatrixXd& a, const Eigen::VectorXd& medians, const Eigen::VectorXd& gamma) {
  Eigen::VectorXd location = a * medians;
  const Eigen::MatrixXd b = a * gamma.asDiagonal();
  Eigen::MatrixXd scatter = b * a.transpose();
  return RawOgk{std::move(location), std::move(scatter)};
}

// An empty reweighting result falls back to the raw fit, with every weight 1.
Result<ScatterFit> finish(Eigen::Ref<const Eigen::MatrixXd> x, RawOgk raw, bool reweight, double quantile) {
  if (reweight) {
    auto reweighted = correction::hard_reweight(x, raw.location, raw.scatter, true, quantile);
    if (!reweighted) return reweighted.error();
    if (reweighted->has_value()) return std::move(**reweighted);
  }
  auto distances = distances_from(x, raw.location, raw.scatter);
  if (!distances) return distances.error();
  Eigen::VectorXd weights = Eigen::VectorXd::Ones(x.rows());
  return ScatterFit{std::move(raw.location), std::move(raw.scatter), std::move(*distances), std::move(weights)};
}

// Works on a copy, so `values` keeps its order.
double median_of(std::span<const double> values) {
  std::vector<double> copy(values.begin(), values.end());
  return morlith_core::median_in_place(copy);
}

}  // namespace morlith::multivariate::ogk::internal
