#pragma once
// ScatterFit: the result of a robust location–scatter fit (OGK, the
// M-estimator of scatter, and the hard reweighting step that both FAST-MCD
// and OGK end with), and RobustScatter, the outlier rule of such results.
//
// A ScatterFit owns its four arrays:
//   location   p       the robust centre μ̂
//   scatter    p × p   the robust scatter (covariance) Σ̂
//   distances  n       distances_from(x, μ̂, Σ̂) of the fitted rows, in row order
//   weights    n       each row's final weight, as its builder defines it: 1 or
//                      0 after hard reweighting, the last loss weights of the
//                      M-estimator of scatter, all 1 for OGK unreweighted
//
// The outlier rule of a fitted result, with p = the row count of its scatter:
//   distance_cutoff(q)   c = √chi2_quantile(q, p)
//   outliers(q)          flag_i = distances_i > c (strict; NaN never flagged)
// Both fail as mahalanobis.hpp says; every builder refuses p = 0, so a fitted
// result fails only with InvalidQuantile, unless 0 < q < 1.
// A result type with other fields (McdFit) implements the rule with
// fitted_cutoff and fitted_outliers below; callers use the concrete type,
// the concept only states what "a robust scatter result" offers.

#include <concepts>
#include <vector>

#include <Eigen/Core>

#include "morlith_core/result.hpp"

namespace morlith::multivariate {

template <class Fit>
concept RobustScatter = requires(const Fit& fit, double quantile) {
  { fit.outliers(quantile) } -> std::same_as<morlith_core::Result<std::vector<bool>>>;
  { fit.distance_cutoff(quantile) } -> std::same_as<morlith_core::Result<double>>;
};

// The rule for any result, from its own distances and scatter.
morlith_core::Result<double> fitted_cutoff(const Eigen::MatrixXd& scatter, double quantile);
morlith_core::Result<std::vector<bool>> fitted_outliers(const Eigen::VectorXd& distances,
                                                        const Eigen::MatrixXd& scatter, double quantile);

struct ScatterFit {
  Eigen::VectorXd location;
  Eigen::MatrixXd scatter;
  Eigen::VectorXd distances;
  Eigen::VectorXd weights;

  morlith_core::Result<double> distance_cutoff(double quantile) const { return fitted_cutoff(scatter, quantile); }
  morlith_core::Result<std::vector<bool>> outliers(double quantile) const {
    return fitted_outliers(distances, scatter, quantile);
  }
};

static_assert(RobustScatter<ScatterFit>);

}  // namespace morlith::multivariate
