/*
 * Fits a least trimmed squares regression. fit_from_seed checks the shapes and coverage, derives
 * h, and lets subsample::fast_resample search elemental starts, scoring each with TrimmedSquares'
 * criterion and refining it with its concentration step. From the best coefficients it builds the
 * residuals, the sorted subset from h_smallest_abs, a MAD scale and the breakdown fraction. fit
 * runs the same path with the member seed.
 */
#include "morlith/regression/lts.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "morlith/regression/h_smallest.hpp"
#include "morlith/regression/subsample.hpp"
#include "morlith/regression/trimmed_squares.hpp"
#include "morlith_core/scale/mad.hpp"

namespace morlith::regression::lts {

namespace {

using morlith_core::Result;
using morlith_core::RobustError;

// Candidates refined to convergence, and concentration steps given to every
// elemental start: the values of Rousseeuw and Van Driessen's FAST-LTS.
constexpr std::uint64_t kBestCandidates = 5;
constexpr std::uint64_t kInitialSteps = 2;

// The checks of the data come before the coverage, so a bad coverage is only
// reported for data that could be fitted.
std::optional<RobustError> validate(Eigen::Index n, Eigen::Index p, Eigen::Index y_size,
                                    std::optional<double> coverage) {
  if (p == 0) return RobustError::singular_matrix();
  if (y_size != n) {
    return RobustError::dimension_mismatch(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(y_size));
  }
  if (n < p) return RobustError::insufficient_data(static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(n));
  // The negated test also rejects a NaN coverage, which fails both comparisons.
  if (coverage && !(*coverage > 0.0 && *coverage <= 1.0)) return RobustError::invalid_tuning(*coverage);
  return std::nullopt;
}

// With no coverage, n = 10 and p = 3 give (13 >> 1) + (13 & 1) = 6 + 1 = 7.
std::uint64_t coverage_h(std::uint64_t n, std::uint64_t p, std::optional<double> coverage) {
  // ⌈(n + p)/2⌉ in integers: half the sum, plus one when it is odd
  const std::uint64_t m = coverage ? static_cast<std::uint64_t>(std::floor(*coverage * static_cast<double>(n)))
                                   : ((n + p) >> 1) + ((n + p) & 1);
  // Clamps h to [p, n]: coverage 0.1 with n = 10 and p = 3 gives floor(1.0) = 1, which is raised
  // to 3.
  return m < p ? p : std::min(m, n);
}

}  // namespace

Result<LtsFit> Lts::fit(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
                        morlith_core::Interrupt interrupt) const {
  return fit_from_seed(x, y, seed, interrupt);
}

Result<LtsFit> Lts::fit_from_seed(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
                                  std::uint64_t seed, morlith_core::Interrupt interrupt) const {
  if (const auto error = validate(x.rows(), x.cols(), y.size(), coverage)) return *error;
  const auto n = static_cast<std::uint64_t>(x.rows());
  const std::uint64_t h = coverage_h(n, static_cast<std::uint64_t>(x.cols()), coverage);

  TrimmedSquares trimmed(x, y, h);
  // Both lambdas hold trimmed by reference, so it must stay alive for the whole fast_resample call
  // below.
  const auto objective = [&trimmed](const Eigen::VectorXd& beta) -> Result<double> {
    return trimmed.criterion(beta);
  };
  const auto step = [&trimmed](const Eigen::VectorXd& beta) { return trimmed.step(beta); };
  const subsample::ResampleConfig config{tol, max_iter, n_subsamples, kBestCandidates, kInitialSteps};
  Result<subsample::Candidate> best = subsample::fast_resample(x, y, seed, config, objective, step, interrupt);
  if (!best) return best.error();
  Eigen::VectorXd coefficients = std::move(best->coefficients);
  const double criterion = best->criterion;

  Eigen::VectorXd residuals = y;
  // noalias skips a temporary; residuals owns its own storage and so cannot overlap x.
  residuals.noalias() -= x * coefficients;
  std::vector<std::uint64_t> subset = h_smallest_abs(residuals, h);
  std::sort(subset.begin(), subset.end());
  // The scale uses all n residuals, not only the h in the subset.
  const auto scale = morlith_core::scale::Mad(morlith_core::scale::MAD_CONSISTENCY)
                         .scale(std::span<const double>(residuals.data(), static_cast<std::size_t>(n)));
  if (!scale) return scale.error();
  // With n = 10 and h = 7 this is (10 − 7 + 1) / 10 = 0.4.
  const double breakdown = static_cast<double>(n - h + 1) / static_cast<double>(n);
  return LtsFit{std::move(subset), std::move(coefficients), std::move(residuals), *scale, criterion, h, breakdown};
}

}  // namespace morlith::regression::lts
