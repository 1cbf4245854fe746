/*
 * Reweights a robust location and scatter by hard rejection: each row's distance from the given
 * fit is squared and kept only within a chi-square cut-off, optionally rescaled so the median
 * squared distance matches the chi-square median. The kept rows' mean and covariance, the
 * covariance multiplied by a consistency factor, become the new fit, whose distances are
 * recomputed for every row. Too few kept rows give an empty optional rather than an error.
 */
#include "morlith/multivariate/correction.hpp"

#include <utility>
#include <vector>

#include "morlith/multivariate/chi2.hpp"
#include "morlith/multivariate/distances.hpp"
#include "morlith/multivariate/linalg.hpp"
#include "morlith_core/order.hpp"

namespace morlith::multivariate::correction {

namespace {

using morlith_core::Result;

// With rescaling, the cut-off scales by median d² over the chi-square median: if median d² is
// twice that median, the cut-off doubles.
double squared_cutoff(const Eigen::VectorXd& distances, double p, bool rescale_by_median, double quantile) {
  const double chi2 = chi2::chi2_quantile(quantile, p);
  if (!rescale_by_median) return chi2;
  std::vector<double> squares(static_cast<std::size_t>(distances.size()));
  for (std::size_t i = 0; i < squares.size(); ++i) {
    const double d = distances(static_cast<Eigen::Index>(i));
    squares[i] = d * d;
  }
  const double median = morlith_core::median_in_place(squares);
  return (median * chi2) / chi2::chi2_quantile(0.5, p);
}

}  // namespace

// k = n gives r = 1 and factor 1; so does n = 0, whose 0/0 is NaN and fails r < 1. Otherwise the
// factor r / F_{p+2}(χ²_p quantile at r) is above 1 and enlarges the covariance of the retained
// rows.
double chi2_consistency_factor(std::uint64_t k, std::uint64_t n, std::uint64_t p) {
  const double r = static_cast<double>(k) / static_cast<double>(n);
  if (!(r < 1.0)) return 1.0;
  const double dof = static_cast<double>(p);
  const double c = chi2::chi2_cdf(chi2::chi2_quantile(r, dof), dof + 2.0);
  return c > 0.0 ? r / c : 1.0;
}

Result<std::optional<ScatterFit>> hard_reweight(Eigen::Ref<const Eigen::MatrixXd> x,
                                                Eigen::Ref<const Eigen::VectorXd> location,
                                                Eigen::Ref<const Eigen::MatrixXd> scatter, bool rescale_by_median,
                                                double quantile) {
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  const Result<Eigen::VectorXd> distances = distances_from(x, location, scatter);
  if (!distances) return distances.error();
  const double c2 = squared_cutoff(*distances, static_cast<double>(p), rescale_by_median, quantile);

  Eigen::VectorXd weights = Eigen::VectorXd::Zero(n);
  std::vector<Eigen::Index> retained;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double d = (*distances)(i);
    if (d * d <= c2) {  // NaN on either side: rejected
      weights(i) = 1.0;
      retained.push_back(i);
    }
  }
  const auto k = static_cast<std::uint64_t>(retained.size());
  const auto columns = static_cast<std::uint64_t>(p);
  // k ≤ p rows span at most k − 1 dimensions, so their covariance would be singular.
  if (k < columns + 1) return std::optional<ScatterFit>();

  const Eigen::MatrixXd kept = x(retained, Eigen::all);
  linalg::MeanCovariance estimate = linalg::mean_covariance(kept);
  const double factor = chi2_consistency_factor(k, static_cast<std::uint64_t>(n), columns);
  estimate.covariance *= factor;
  // Distances use the corrected covariance, so weights reflect the old fit while distances reflect
  // the new one.
  Result<Eigen::VectorXd> reweighted = distances_from(x, estimate.mean, estimate.covariance);
  if (!reweighted) return reweighted.error();
  return std::optional<ScatterFit>(ScatterFit{std::move(estimate.mean), std::move(estimate.covariance),
                                              std::move(*reweighted), std::move(weights)});
}

}  // namespace morlith::multivariate::correction
