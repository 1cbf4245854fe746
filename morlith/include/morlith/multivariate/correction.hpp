#pragma once
// One step of hard reweighting, which makes a high-breakdown location–scatter
// estimate (μ, S) of x (n × p) more efficient, and the χ² consistency factor
// that corrects a covariance of trimmed normal data.
//
// hard_reweight(x, μ, S, rescale_by_median, quantile):
//   1. d = distances_from(x, μ, S).
//   2. The squared cut-off c2 = chi2_quantile(quantile, p); with
//      rescale_by_median (OGK) instead
//        c2 = (median_i d_i² · chi2_quantile(quantile, p)) / chi2_quantile(0.5, p),
//      so the cut-off follows the data rather than the scale of S.
//   3. Row i is retained, weight 1.0, when d_i² ≤ c2 (not strict: a row on
//      the cut-off stays); otherwise its weight is +0.0. A NaN distance (a
//      NaN coordinate) is never retained.
//   4. With k retained rows, k < p + 1 gives no fit (std::nullopt): too few
//      rows for a covariance, which is not an error; the caller keeps its
//      unreweighted estimate.
//   5. (μ', S') = mean and covariance (divisor k − 1) of the retained rows in
//      ascending order, S' multiplied by chi2_consistency_factor(k, n, p).
//   6. The ScatterFit {μ', S', distances_from(x, μ', S'), weights}; the
//      distances cover all n rows, rejected ones included.
//   Failures: SingularMatrix when S (step 1) or S' (step 6, e.g. retained
//   rows spanning fewer than p dimensions) is not positive definite. Nothing
//   is validated; the caller keeps n > p, μ of length p and S p × p.
//
// chi2_consistency_factor(k, n, p), k rows of n retained on p variables:
//   with r = k/n and c = chi2_cdf(chi2_quantile(r, p), p + 2),
//   factor = r / c when r < 1 and c > 0, else 1.
//   Under the normal model the covariance of the fraction r of rows nearest
//   the centre is c/r times the true one; multiplying by r/c undoes that.
//   For p = 2 both χ² functions have closed forms and the factor is
//   r / (1 − (1 − r)(1 − ln(1 − r))).

#include <cstdint>
#include <optional>

#include <Eigen/Core>

#include "morlith/multivariate/scatter_fit.hpp"
#include "morlith_core/result.hpp"

namespace morlith::multivariate::correction {

morlith_core::Result<std::optional<ScatterFit>> hard_reweight(Eigen::Ref<const Eigen::MatrixXd> x,
                                                              Eigen::Ref<const Eigen::VectorXd> location,
                                                              Eigen::Ref<const Eigen::MatrixXd> scatter,
                                                              bool rescale_by_median, double quantile);

double chi2_consistency_factor(std::uint64_t k, std::uint64_t n, std::uint64_t p);

}  // namespace morlith::multivariate::correction
