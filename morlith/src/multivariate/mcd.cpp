#include "morlith/multivariate/mcd.hpp"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "morlith/multivariate/correction.hpp"
#include "morlith/multivariate/distances.hpp"
#include "morlith/multivariate/linalg.hpp"
#include "multivariate/mcd_search.hpp"

namespace morlith::multivariate::mcd {

namespace {

using internal::Candidate;
using internal::Refined;
using morlith_core::Result;
using morlith_core::RobustError;

Result<std::uint64_t> subset_size(const std::optional<double>& coverage, std::uint64_t n, std::uint64_t p) {
  if (!coverage) return ((n + p) >> 1) + ((n + p) & 1);
  const double c = *coverage;
  // Written so that a NaN fails.
  if (!(c > 0.5 && c <= 1.0)) return RobustError::invalid_tuning(c);
  const auto floor = static_cast<std::uint64_t>(std::floor(c * static_cast<double>(n)));
  return std::clamp(floor, p + 1, n);
}

// True when the rows without a NaN or an infinity span all p dimensions:
// more than p of them, and their covariance positive definite. Otherwise
// every start fails, each only after trying all n rows, so the fit ends at
// once. The moments are taken about the first such row, so that equal rows
// give exact zeros rather than rounding noise that could pass for spread.
bool finite_rows_span(Eigen::Ref<const Eigen::MatrixXd> x) {
  const Eigen::Index p = x.cols();
  std::vector<Eigen::Index> finite;
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    if (x.row(i).allFinite()) finite.push_back(i);
  }
  if (static_cast<Eigen::Index>(finite.size()) <= p) return false;
  Eigen::MatrixXd rows(static_cast<Eigen::Index>(finite.size()), p);
  for (std::size_t t = 0; t < finite.size(); ++t) rows.row(static_cast<Eigen::Index>(t)) = x.row(finite[t]);
  const Eigen::RowVectorXd reference = rows.row(0);
  rows.rowwise() -= reference;
  const Eigen::RowVectorXd shift = rows.colwise().mean();
  rows.rowwise() -= shift;
  Eigen::MatrixXd scatter = Eigen::MatrixXd::Zero(p, p);
  scatter.selfadjointView<Eigen::Lower>().rankUpdate(rows.transpose());
  const Eigen::LLT<Eigen::MatrixXd> llt(scatter);
  if (llt.info() != Eigen::Success || !linalg::pivots_clear_of_rounding(llt.matrixLLT(), scatter)) return false;
  return llt.matrixLLT().diagonal().array().log().isFinite().all();
}

// The MAX_CANDIDATES best starts, by objective and then by start index: a
// new start goes after every kept one with an equal or smaller objective.
void keep_best(std::vector<Candidate>& best, Candidate candidate) {
  const auto before = [](double objective, const Candidate& kept) { return objective < kept.objective; };
  const auto place = std::upper_bound(best.begin(), best.end(), candidate.objective, before);
  if (place == best.end() && best.size() >= MAX_CANDIDATES) return;
  best.insert(place, std::move(candidate));
  if (best.size() > MAX_CANDIDATES) best.pop_back();
}

// The raw estimate from the winning refinement, then the primary one.
Result<McdFit> finish(Eigen::Ref<const Eigen::MatrixXd> x, Refined best, std::uint64_t h, const Mcd& settings) {
  const auto n = static_cast<std::uint64_t>(x.rows());
  const auto p = static_cast<std::uint64_t>(x.cols());
  McdFit fit;
  fit.support = std::move(best.subset);
  fit.raw_location = std::move(best.state.location);
  fit.raw_scatter = std::move(best.state.covariance);
  fit.raw_scatter *= correction::chi2_consistency_factor(h, n, p);
  fit.coverage = h;
  fit.objective = best.objective;
  fit.breakdown_point = static_cast<double>((n - h) + 1) / static_cast<double>(n);
  if (settings.reweight) {
    auto reweighted = correction::hard_reweight(x, fit.raw_location, fit.raw_scatter, false, settings.quantile);
    if (!reweighted) return reweighted.error();
    if (*reweighted) {
      ScatterFit& primary = **reweighted;
      fit.location = std::move(primary.location);
      fit.scatter = std::move(primary.scatter);
      fit.distances = std::move(primary.distances);
      fit.weights = std::move(primary.weights);
      return fit;
    }
  }
  auto distances = distances_from(x, fit.raw_location, fit.raw_scatter);
  if (!distances) return distances.error();
  fit.location = fit.raw_location;
  fit.scatter = fit.raw_scatter;
  fit.distances = std::move(*distances);
  fit.weights = Eigen::VectorXd::Ones(x.rows());
  return fit;
}

}  // namespace

Result<double> McdFit::distance_cutoff(double quantile) const { return fitted_cutoff(scatter, quantile); }

Result<std::vector<bool>> McdFit::outliers(double quantile) const {
  return fitted_outliers(distances, scatter, quantile);
}

Result<McdFit> Mcd::fit(Eigen::Ref<const Eigen::MatrixXd> x, morlith_core::Interrupt interrupt) const {
  return fit_from_seed(x, seed, interrupt);
}

Result<McdFit> Mcd::fit_from_seed(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t seed_value,
                                  morlith_core::Interrupt interrupt) const {
  const auto n = static_cast<std::uint64_t>(x.rows());
  const auto p = static_cast<std::uint64_t>(x.cols());
  if (p == 0) return RobustError::singular_matrix();
  if (n < p + 2) return RobustError::insufficient_data(p + 2, n);
  const Result<std::uint64_t> h = subset_size(coverage, n, p);
  if (!h) return h.error();
  if (n_subsamples == 0 || !finite_rows_span(x)) return RobustError::subsample_failed();

  internal::Search search(x, seed_value, *h);
  std::vector<Candidate> best;
  best.reserve(MAX_CANDIDATES + 1);
  for (std::uint64_t k = 0; k < n_subsamples; ++k) {
    if (interrupt.requested(search.start_work())) return RobustError::interrupted();
    auto start = search.start_candidate(k, interrupt);
    if (!start) return start.error();
    if (*start) keep_best(best, std::move(**start));
  }

  std::optional<Refined> winner;
  const std::uint64_t budget = std::max<std::uint64_t>(max_iter, 1);
  for (Candidate& candidate : best) {
    auto refined = search.refine(std::move(candidate.state), budget, interrupt);
    if (!refined) return refined.error();
    if (*refined && (!winner || (*refined)->objective < winner->objective)) winner = std::move(*refined);
  }
  if (!winner) return RobustError::subsample_failed();
  return finish(x, std::move(*winner), *h, *this);
}

}  // namespace morlith::multivariate::mcd
