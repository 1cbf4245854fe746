/*
 * Wraps the Mahalanobis cutoff and outlier flagging so that callers pass a fitted scatter matrix
 * in place of a dimension: its row count serves as the number of variables, and the quantile
 * passes through unchanged.
 */
#include "morlith/multivariate/scatter_fit.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "morlith/multivariate/mahalanobis.hpp"

namespace morlith::multivariate {

morlith_core::Result<double> fitted_cutoff(const Eigen::MatrixXd& scatter, double quantile) {
  return mahalanobis::distance_cutoff(static_cast<std::uint64_t>(scatter.rows()), quantile);
}

morlith_core::Result<std::vector<bool>> fitted_outliers(const Eigen::VectorXd& distances,
                                                        const Eigen::MatrixXd& scatter, double quantile) {
  // The span only views the vector's storage, so the flags are computed straight from the
  // distances without a copy.
  const std::span<const double> values(distances.data(), static_cast<std::size_t>(distances.size()));
  return mahalanobis::outlier_flags(values, static_cast<std::uint64_t>(scatter.rows()), quantile);
}

}  // namespace morlith::multivariate
