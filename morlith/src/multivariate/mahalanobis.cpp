#include "morlith/multivariate/mahalanobis.hpp"

#include <cmath>

#include "morlith/multivariate/chi2.hpp"
#include "morlith/multivariate/distances.hpp"
#include "morlith_core/error.hpp"

namespace morlith::multivariate::mahalanobis {

namespace {
using morlith_core::Result;
using morlith_core::RobustError;

std::uint64_t count(Eigen::Index size) { return static_cast<std::uint64_t>(size); }

// Whether every value is finite and equal to the first (−0 equals +0).
bool constant(Eigen::Ref<const Eigen::VectorXd> values) {
  return std::isfinite(values[0]) && (values.array() == values[0]).all();
}
}  // namespace

Result<Eigen::VectorXd> mahalanobis_distances(Eigen::Ref<const Eigen::MatrixXd> x,
                                              Eigen::Ref<const Eigen::VectorXd> location,
                                              Eigen::Ref<const Eigen::MatrixXd> scatter) {
  const Eigen::Index p = x.cols();
  if (location.size() != p) return RobustError::dimension_mismatch(count(p), count(location.size()));
  if (scatter.rows() != p) return RobustError::dimension_mismatch(count(p), count(scatter.rows()));
  if (scatter.cols() != p) return RobustError::dimension_mismatch(count(p), count(scatter.cols()));
  return distances_from(x, location, scatter);
}

Result<linalg::MeanCovariance> classical_covariance(Eigen::Ref<const Eigen::MatrixXd> x) {
  if (x.rows() == 0) return RobustError::insufficient_data(1, 0);
  linalg::MeanCovariance estimate = linalg::mean_covariance(x);
  // The mean of equal values is not always that value (six 0.1s average to
  // 0.1 less an ulp), so a constant variable would get a variance of
  // rounding noise, positive often enough to pass for spread.
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    if (constant(x.col(j))) {
      estimate.covariance.row(j).setZero();
      estimate.covariance.col(j).setZero();
    }
  }
  return estimate;
}

Result<double> distance_cutoff(std::uint64_t p, double quantile) {
  // chi2_quantile(q, 0) bisects to the same number for every q.
  if (p == 0) return RobustError::singular_matrix();
  // Written so that NaN fails too.
  if (!(quantile > 0.0 && quantile < 1.0)) return RobustError::invalid_quantile(quantile);
  return std::sqrt(chi2::chi2_quantile(quantile, static_cast<double>(p)));
}

Result<std::vector<bool>> outlier_flags(std::span<const double> distances, std::uint64_t p, double quantile) {
  const Result<double> cutoff = distance_cutoff(p, quantile);
  if (!cutoff) return cutoff.error();
  std::vector<bool> flags;
  flags.reserve(distances.size());
  for (const double d : distances) flags.push_back(d > *cutoff);  // NaN: false
  return flags;
}

}  // namespace morlith::multivariate::mahalanobis
