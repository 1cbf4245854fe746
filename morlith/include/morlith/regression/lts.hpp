#pragma once
// Least trimmed squares (LTS): the coefficients β̂ that minimise the sum of
// the h smallest squared residuals (Rousseeuw 1984). Up to n − h rows can be
// arbitrarily bad, in y or in X, without carrying the fit away: the
// finite-sample breakdown point is (n − h + 1)/n.
//
// The search is FAST-LTS (Rousseeuw and Van Driessen 2006) on the shared
// resampling engine (subsample.hpp): exact fits to p random rows, each
// improved by concentration steps (trimmed_squares.hpp), the best few refined
// to convergence. The criterion is not convex, so the search finds a good
// local optimum, the exact one only with luck on large data; on small data
// sets with 500 starts it is as a rule the global one.
//
// Coverage. With `coverage` = α, m = ⌊α·n⌋; without it, m = ⌈(n + p)/2⌉,
// the largest h with the highest breakdown point. h = p when m < p, else
// min(m, n). α = 1 gives h = n: ordinary least squares.
//
// fit_from_seed(x, y, seed) fails, in this order, with
//   SingularMatrix                X has no columns
//   DimensionMismatch(n, len y)   y has not n entries
//   InsufficientData(p, n)        fewer rows than columns
//   InvalidTuning(α)              α not in (0, 1] (NaN and ∞ included)
//   SubsampleFailed               n_subsamples = 0, or no elemental fit or
//                                 refinement gave a usable candidate
//   DegenerateScale               the MAD of the final residuals is zero or
//                                 not finite (more than half of them equal)
//   Interrupted                   the caller asked to stop
// tol and max_iter are not validated (see the engine). fit(x, y) is
// fit_from_seed with the stored seed. The same settings, data and seed give
// the same record, on any thread and at any thread count.

#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith::regression::lts {

struct LtsFit {
  std::vector<std::uint64_t> subset;  // the h rows of smallest |residual|, ascending
  Eigen::VectorXd coefficients;       // β̂, p entries
  Eigen::VectorXd residuals;          // y − Xβ̂, n entries
  double scale;                       // MAD of all n residuals (consistency 1.482602218505602)
  double objective;                   // the criterion at β̂
  std::uint64_t coverage;             // h
  double breakdown_point;             // (n − h + 1)/n
};

struct Lts {
  std::optional<double> coverage;  // α; absent: m = ⌈(n + p)/2⌉
  std::uint64_t n_subsamples;      // successful elemental starts collected
  std::uint64_t seed;              // of the subsample streams, for fit()
  double tol;                      // relative stopping tolerance of the concentrations
  std::uint64_t max_iter;          // steps of each final refinement

  morlith_core::Result<LtsFit> fit(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
                                   morlith_core::Interrupt interrupt = {}) const;
  morlith_core::Result<LtsFit> fit_from_seed(Eigen::Ref<const Eigen::MatrixXd> x,
                                             Eigen::Ref<const Eigen::VectorXd> y, std::uint64_t seed,
                                             morlith_core::Interrupt interrupt = {}) const;
};

}  // namespace morlith::regression::lts

namespace morlith::regression {
using lts::Lts;
using lts::LtsFit;
}  // namespace morlith::regression
