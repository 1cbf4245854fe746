#pragma once
// The resampling engine of the high-breakdown regression estimators (FAST-S,
// FAST-LTS): draw elemental fits, concentrate them, refine the best.
//
// An estimator supplies two function objects over the coefficients β (p
// entries) and the engine does the search:
//
//   objective(β)        → Result<double>           the criterion, lower is better
//                                                   (S: the M-scale of y − Xβ;
//                                                   LTS: the trimmed sum of squares)
//   step(β)             → Result<Eigen::VectorXd>   an improved β (S: one IRLS
//   or step(β, c)                                   step; LTS: one C-step). The
//                                                   second form also receives
//                                                   c = objective(β), already
//                                                   computed, so a step that
//                                                   needs it (S: the scale)
//                                                   does not recompute it.
//
// concentrate(β₀, objective, step, max_steps, tol):
//   c = objective(β₀), whose failure is concentrate's failure; then up to
//   max_steps times: β′ = step(β), c′ = objective(β′); a failure of either
//   ends the loop with the last accepted pair; otherwise β′ is accepted
//   without comparing (a step that raises c is taken like any other), and the
//   loop stops once tol · c_prev ≥ |c_prev − c′| (NaN on either side: never).
//   One exception: when objective(β′) fails and β′ is not all finite,
//   concentrate fails with that error. Such a step comes from a non-finite
//   value that reached the solve with a weight, and it would come again from
//   β, so β cannot be refined; returned, it would pass for a concentrated
//   result (an S search could then report an elemental fit that no step
//   moved). A non-finite β′ whose criterion can be evaluated (NaN or +∞ for
//   LTS) is accepted as any other and never wins.
//
// fast_resample(x, y, seed, config, objective, step), n × p design x:
//   1. DimensionMismatch(n, len y), SingularMatrix (p = 0), InsufficientData
//      (p, n), in that order; n_subsamples = 0 → SubsampleFailed.
//   2. Attempts a = 0, 1, …: draw p distinct rows from substream(seed, a) in
//      the order drawn; the elemental fit is least squares on those rows
//      (unit weights). A singular subset is discarded; a successful one counts
//      towards n_subsamples, and its concentration by initial_steps steps,
//      when that succeeds, joins the candidate list. Stop after n_subsamples
//      counted fits or max(20 · n_subsamples, 50) attempts (2⁶⁴ − 1 when
//      20 · n_subsamples overflows), whichever comes first.
//   3. Sort the candidates by criterion (stable, IEEE total order except
//      that a NaN of either sign comes after every number), keep the first
//      n_best, concentrate each with max_iter steps, and return the one with
//      the smallest refined criterion (strictly smaller replaces: ties go to
//      the earlier; NaN and +∞ never win). No candidate, or none refined →
//      SubsampleFailed.
//
// Every failure of an elemental fit, an objective or a step is discarded
// inside the search; the one exception is Interrupted, which always ends the
// call. The engine polls its Interrupt once per attempt and once per
// concentration step, charging about n · (2(p + 1)² + 32) operations for a
// step or a first criterion; an objective or step may poll too and return
// Interrupted itself.
//
// Reproducibility and threads. Attempt a depends on nothing but (seed, a),
// the data and the function objects; nothing passes from one attempt to the
// next except the candidate list, consumed in attempt order. run_attempt()
// is that unit of work: attempts could be run on several cores (each with its
// own function objects and scratch) and their outcomes consumed in attempt
// order with the same stopping rule, giving the serial result bit for bit.
//
// The function objects are called as lvalues and may keep scratch memory
// between calls (the S-estimator keeps one weighted least-squares workspace
// and its residual buffers per fit); they are never copied.

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "morlith/util/substream.hpp"
#include "morlith/wls.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/result.hpp"

namespace morlith::regression::subsample {

struct ResampleConfig {
  double tol;                   // relative stopping tolerance of every concentration
  std::uint64_t max_iter;       // step budget of the refinement of each kept candidate
  std::uint64_t n_subsamples;   // successful elemental fits wanted
  std::uint64_t n_best;         // candidates refined (the estimators use 5)
  std::uint64_t initial_steps;  // steps given to each new candidate (the estimators use 2)
};

// A coefficient vector with its criterion: a candidate of the search, and the
// result of concentrate and fast_resample.
struct Candidate {
  Eigen::VectorXd coefficients;
  double criterion;
};

template <class F>
concept Objective = requires(F& f, const Eigen::VectorXd& beta) {
  { f(beta) } -> std::convertible_to<morlith_core::Result<double>>;
};

template <class F>
concept PlainStep = requires(F& f, const Eigen::VectorXd& beta) {
  { f(beta) } -> std::convertible_to<morlith_core::Result<Eigen::VectorXd>>;
};

template <class F>
concept InformedStep = requires(F& f, const Eigen::VectorXd& beta, double criterion) {
  { f(beta, criterion) } -> std::convertible_to<morlith_core::Result<Eigen::VectorXd>>;
};

template <class F>
concept Step = PlainStep<F> || InformedStep<F>;

namespace internal {

inline bool is_interrupt(const morlith_core::RobustError& error) {
  return error.kind() == morlith_core::ErrorKind::Interrupted;
}

template <Step S>
morlith_core::Result<Eigen::VectorXd> take_step(S& step, const Eigen::VectorXd& beta, double criterion) {
  if constexpr (InformedStep<S>) {
    return step(beta, criterion);
  } else {
    return step(beta);
  }
}

// The order in which candidates are ranked: IEEE total order, except that a
// NaN criterion of either sign comes after every number. On x86 an elemental
// fit through an infinite response computes ∞ − ∞, the *negative* default
// NaN, which total order would rank before every real criterion. NaNs are
// equivalent among themselves, so a stable sort keeps them in attempt order.
inline bool ranks_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return morlith_core::total_less(a, b);
}

// max(20 · n_subsamples, 50), saturating.
constexpr std::uint64_t attempt_budget(std::uint64_t n_subsamples) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  if (n_subsamples > most / 20) return most;
  return std::max<std::uint64_t>(20 * n_subsamples, 50);
}

// Roughly the operations of one concentration step on n rows: a weighted
// least-squares solve and a pass or two over the residuals.
inline std::uint64_t step_work(Eigen::Index n, Eigen::Index p) {
  const auto rows = static_cast<std::uint64_t>(n);
  const auto q = static_cast<std::uint64_t>(p) + 1;
  return rows * (2 * q * q + 32);
}

}  // namespace internal

template <Objective O, Step S>
morlith_core::Result<Candidate> concentrate(Eigen::VectorXd beta0, O&& objective, S&& step, std::uint64_t max_steps,
                                            double tol, std::uint64_t step_work = 0,
                                            morlith_core::Interrupt interrupt = {}) {
  const morlith_core::Result<double> start = objective(std::as_const(beta0));
  if (!start) return start.error();
  Candidate current{std::move(beta0), *start};
  for (std::uint64_t done = 0; done < max_steps; ++done) {
    if (interrupt.requested(step_work)) return morlith_core::RobustError::interrupted();
    const double previous = current.criterion;
    morlith_core::Result<Eigen::VectorXd> next = internal::take_step(step, current.coefficients, previous);
    if (!next) {
      if (internal::is_interrupt(next.error())) return next.error();
      break;
    }
    const morlith_core::Result<double> criterion = objective(std::as_const(*next));
    if (!criterion) {
      if (internal::is_interrupt(criterion.error()) || !next->allFinite()) return criterion.error();
      break;
    }
    current.coefficients = std::move(*next);
    current.criterion = *criterion;
    // Written so that a NaN on either side never stops the loop.
    if (tol * previous >= std::abs(previous - *criterion)) break;
  }
  return current;
}

// The working memory of the elemental fits, reused from attempt to attempt.
class ElementalScratch final {
 public:
  explicit ElementalScratch(Eigen::Index p)
      : rows_(static_cast<std::size_t>(p)), unit_weights_(Eigen::VectorXd::Ones(p)) {}

  // The exact fit to the p rows that substream(seed, attempt) draws.
  morlith_core::Result<Eigen::VectorXd> fit(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
                                            std::uint64_t seed, std::uint64_t attempt) {
    util::ChaCha8 generator = util::substream(seed, attempt);
    generator.distinct_indices(static_cast<std::size_t>(x.rows()), rows_);
    x_rows_.resize(static_cast<Eigen::Index>(rows_.size()), x.cols());
    y_rows_.resize(static_cast<Eigen::Index>(rows_.size()));
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      const auto i = static_cast<Eigen::Index>(rows_[k]);
      x_rows_.row(static_cast<Eigen::Index>(k)) = x.row(i);
      y_rows_[static_cast<Eigen::Index>(k)] = y[i];
    }
    return wls::weighted_least_squares(x_rows_, y_rows_, unit_weights_, workspace_);
  }

  // The rows of the last fit, in the order drawn.
  const std::vector<std::size_t>& rows() const { return rows_; }

 private:
  std::vector<std::size_t> rows_;
  Eigen::VectorXd unit_weights_;
  Eigen::MatrixXd x_rows_;
  Eigen::VectorXd y_rows_;
  wls::Workspace workspace_;
};

// What one attempt produced. `counted`: the elemental fit succeeded (it
// counts towards n_subsamples even when its concentration then fails).
struct AttemptOutcome {
  bool counted = false;
  std::optional<Candidate> candidate;
};

// One attempt, the unit of work of the search. Fails only with Interrupted.
template <Objective O, Step S>
morlith_core::Result<AttemptOutcome> run_attempt(Eigen::Ref<const Eigen::MatrixXd> x,
                                                 Eigen::Ref<const Eigen::VectorXd> y, std::uint64_t seed,
                                                 std::uint64_t attempt, const ResampleConfig& config, O& objective,
                                                 S& step, ElementalScratch& scratch,
                                                 morlith_core::Interrupt interrupt = {}) {
  morlith_core::Result<Eigen::VectorXd> elemental = scratch.fit(x, y, seed, attempt);
  if (!elemental) return AttemptOutcome{};
  morlith_core::Result<Candidate> concentrated =
      concentrate(std::move(*elemental), objective, step, config.initial_steps, config.tol,
                  internal::step_work(x.rows(), x.cols()), interrupt);
  if (!concentrated) {
    if (internal::is_interrupt(concentrated.error())) return concentrated.error();
    return AttemptOutcome{true, std::nullopt};
  }
  return AttemptOutcome{true, std::move(*concentrated)};
}

template <Objective O, Step S>
morlith_core::Result<Candidate> fast_resample(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> y,
                                              std::uint64_t seed, const ResampleConfig& config, O&& objective,
                                              S&& step, morlith_core::Interrupt interrupt = {}) {
  using morlith_core::RobustError;
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  if (y.size() != n) {
    return RobustError::dimension_mismatch(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(y.size()));
  }
  if (p == 0) return RobustError::singular_matrix();
  if (n < p) return RobustError::insufficient_data(static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(n));
  if (config.n_subsamples == 0) return RobustError::subsample_failed();

  // The search: attempts in order until enough elemental fits have counted.
  const std::uint64_t max_attempts = internal::attempt_budget(config.n_subsamples);
  // An elemental solve, and the candidate's first criterion on all n rows.
  const std::uint64_t attempt_work =
      static_cast<std::uint64_t>(p) * static_cast<std::uint64_t>(p + 1) * static_cast<std::uint64_t>(p + 2) +
      internal::step_work(n, p);
  ElementalScratch scratch(p);
  std::vector<Candidate> candidates;
  std::uint64_t counted = 0;
  for (std::uint64_t attempt = 0; attempt < max_attempts && counted < config.n_subsamples; ++attempt) {
    if (interrupt.requested(attempt_work)) return RobustError::interrupted();
    morlith_core::Result<AttemptOutcome> outcome =
        run_attempt(x, y, seed, attempt, config, objective, step, scratch, interrupt);
    if (!outcome) return outcome.error();
    if (outcome->counted) ++counted;
    if (outcome->candidate) candidates.push_back(std::move(*outcome->candidate));
  }
  if (candidates.empty()) return RobustError::subsample_failed();

  // The refinement of the best few.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return internal::ranks_before(a.criterion, b.criterion);
  });
  if (candidates.size() > config.n_best) candidates.resize(static_cast<std::size_t>(config.n_best));
  std::optional<Candidate> best;
  double best_criterion = std::numeric_limits<double>::infinity();
  for (Candidate& candidate : candidates) {
    morlith_core::Result<Candidate> refined = concentrate(std::move(candidate.coefficients), objective, step,
                                                          config.max_iter, config.tol,
                                                          internal::step_work(n, p), interrupt);
    if (!refined) {
      if (internal::is_interrupt(refined.error())) return refined.error();
      continue;
    }
    if (refined->criterion < best_criterion) {
      best_criterion = refined->criterion;
      best = std::move(*refined);
    }
  }
  if (!best) return RobustError::subsample_failed();
  return std::move(*best);
}

}  // namespace morlith::regression::subsample

namespace morlith::regression {
using subsample::concentrate;
using subsample::fast_resample;
using subsample::ResampleConfig;
}  // namespace morlith::regression
