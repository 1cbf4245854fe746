#include "morlith/multivariate/mcd.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "morlith/multivariate/correction.hpp"
#include "morlith/multivariate/distances.hpp"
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

using RowView = Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>>;

// Whether one of the first `count` rows of `rows` equals `row`.
bool among(const Eigen::MatrixXd& rows, Eigen::Index count, RowView row) {
  for (Eigen::Index t = 0; t < count; ++t) {
    if ((rows.row(t).array() == row.array()).all()) return true;
  }
  return false;
}

// True when the rows free of NaN and infinity have no spread in some
// direction, so that no start has a covariance that is positive definite in
// exact arithmetic: they take at most p distinct values (all rows equal is the
// common case), or a variable takes one value on all of them (its variance is
// then an exact zero in every start). The search would grow every start to all
// n rows only to fail, or to factor rounding noise. Only exact equality
// counts: a test of the spread of all rows together also fails on data that a
// single far outlier makes numerically flat, where every start that misses the
// outlier factors well.
bool finite_rows_lack_spread(Eigen::Ref<const Eigen::MatrixXd> x) {
  const Eigen::Index p = x.cols();
  Eigen::MatrixXd distinct(p + 1, p);  // the first p + 1 distinct finite rows
  Eigen::Index found = 0;
  Eigen::Array<bool, 1, Eigen::Dynamic> varies = Eigen::Array<bool, 1, Eigen::Dynamic>::Constant(p, false);
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    const RowView row = x.row(i);
    if (!row.allFinite()) continue;
    if (found > 0) varies = varies || (row.array() != distinct.row(0).array());
    if (found <= p && !among(distinct, found, row)) distinct.row(found++) = row;
    if (found > p && varies.all()) return false;
  }
  return true;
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
  if (n_subsamples == 0 || finite_rows_lack_spread(x)) return RobustError::subsample_failed();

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
