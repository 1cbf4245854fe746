#pragma once
// FAST-MCD: the minimum covariance determinant estimate of location and
// scatter (Rousseeuw & Van Driessen, 1999), reweighted by default.
//
// The MCD looks for the h rows whose classical covariance has the smallest
// determinant. Their mean and covariance, the covariance multiplied by the
// consistency factor chi2_consistency_factor(h, n, p), form the raw estimate;
// its breakdown point is (n − h + 1)/n, a half for the default
// h = ⌈(n + p)/2⌉. One hard reweighting step at the χ² quantile `quantile`
// (hard_reweight, without median rescaling) then gives the primary estimate.
//
// The search, exactly as run:
//   - start k (k = 0 … n_subsamples − 1) draws from substream(seed, k): the
//     row list 0 … n − 1 shuffled whole; the first m = p + 1 rows of it, more
//     while they do not span all p dimensions by more than their rounding
//     (judged from the rows: RowSpan in row_span.hpp) or their covariance
//     does not factor; two C-steps over all n rows; its objective is log det
//     of the final covariance. A start that gets no such rows yields
//     nothing, and so does one whose first rows hold a NaN or an infinity.
//   - the 10 starts with the smallest objectives (ties: the earlier start)
//     are refined by C-steps until the subset repeats or max(max_iter, 1)
//     steps are used; the smallest refined objective wins (ties: the earlier).
// A C-step from (μ, S): the h rows with the smallest (x − μ)ᵀS⁻¹(x − μ),
// ties to the lowest rows (h_smallest), then their mean and covariance,
// which must factor with pivots clear of their rounding, or else come from
// rows that span (too coarse a covariance beside gross outliers).
// Every start and step works on all n rows: large data are not split.
//
// Failures, in the order tested: SingularMatrix for p = 0;
// InsufficientData(p + 2, n) for n < p + 2; InvalidTuning(coverage) for a
// coverage outside (0.5, 1] (NaN included); SubsampleFailed when no start or
// no refinement survives (at once when no start can factor: at most p
// distinct finite rows, or a variable constant on all of them, as when every
// row is equal; when the first start needs more than p + 1 rows, if the
// finite rows all together do not span, which then no subset of them does;
// where they span only as rows at a common offset too large beside their
// spread for the rounding of their values to tell them from a plane, every
// later set is judged by RowSpan's kSetsAtLargeOffset); SingularMatrix
// from the reweighting or the final distances; Interrupted when the caller
// asks. `tol` is carried and never read;
// max_iter 0 acts as 1; n_subsamples 0 fails with SubsampleFailed.
//
// A row with a NaN has a NaN distance under every estimate. A NaN without
// the sign bit sorts last and so is never selected; one with it sorts first,
// is selected, and makes that C-step fail. A row with an infinite coordinate
// (and no NaN), or a finite row whose squared distance overflows, ranks
// after every other row in a C-step and has distance +inf in the result, and
// so is flagged.

#include <Eigen/Core>
#include <cstdint>
#include <optional>
#include <vector>

#include "morlith/multivariate/h_smallest.hpp"
#include "morlith/multivariate/scatter_fit.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith::multivariate::mcd {

// Starts that go on to the refinement.
inline constexpr std::uint64_t MAX_CANDIDATES = 10;

struct McdFit {
  std::vector<std::uint64_t> support;  // the best raw subset, ascending, h rows
  Eigen::VectorXd location;            // reweighted, else raw_location
  Eigen::MatrixXd scatter;             // reweighted, else raw_scatter
  Eigen::VectorXd distances;           // of every row under (location, scatter)
  Eigen::VectorXd weights;             // 1.0 kept, +0.0 rejected; all 1.0 without reweighting
  Eigen::VectorXd raw_location;        // mean of the support
  Eigen::MatrixXd raw_scatter;         // covariance of the support × consistency factor
  std::uint64_t coverage;              // h
  double objective;                    // log det of the support's covariance, before the factor
  double breakdown_point;              // (n − h + 1)/n

  // The outlier rule of a robust scatter result (scatter_fit.hpp): the
  // cut-off √chi2_quantile(quantile, p), p the size of scatter, and the rows
  // whose distance exceeds it (a NaN distance never does); InvalidQuantile
  // unless 0 < quantile < 1.
  morlith_core::Result<double> distance_cutoff(double quantile) const;
  morlith_core::Result<std::vector<bool>> outliers(double quantile) const;
};

static_assert(RobustScatter<McdFit>);

struct Mcd {
  std::optional<double> coverage;  // h = clamp(⌊coverage·n⌋, p + 1, n); absent: ⌈(n + p)/2⌉
  std::uint64_t n_subsamples;      // random starts
  double quantile;                 // χ² probability of the reweighting cut-off
  std::uint64_t seed;              // the seed of fit()
  double tol;                      // carried, not read
  std::uint64_t max_iter;          // C-steps per refinement; 0 acts as 1
  bool reweight;                   // apply the hard reweighting step

  morlith_core::Result<McdFit> fit(Eigen::Ref<const Eigen::MatrixXd> x, morlith_core::Interrupt interrupt = {}) const;
  morlith_core::Result<McdFit> fit_from_seed(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t seed,
                                             morlith_core::Interrupt interrupt = {}) const;
};

}  // namespace morlith::multivariate::mcd
