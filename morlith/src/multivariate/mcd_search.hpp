#pragma once
// The two phases of the FAST-MCD search: the random starts and the
// refinement of the best of them. One Search serves a whole fit; it owns the
// C-step storage and the start's scratch, so neither phase allocates per
// step.

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "multivariate/concentration.hpp"
#include "multivariate/mcd_kernels.hpp"
#include "multivariate/row_span.hpp"

namespace morlith::multivariate::mcd::internal {

struct Candidate {
  State state;
  double objective;  // log det of state.covariance
};

struct Refined {
  State state;
  double objective;
  std::vector<std::uint64_t> subset;  // ascending
};

class Search final {
 public:
  Search(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t seed, std::uint64_t h);

  // Start k: the first p + 1 rows of the shuffled row list (more while they
  // do not span, by RowSpan, or their covariance does not factor), then two
  // C-steps. Nothing when no leading subset qualifies or a C-step fails. A
  // start stops growing, with nothing, once a variance of its rows has left
  // the double range: no larger set of them factors.
  // SubsampleFailed when the first start that needs more rows finds that
  // the finite rows all together do not span: then no subset of them does,
  // and no start can succeed. Where they span only as rows at a large
  // common offset, this start and every later set are judged as such.
  // Interrupted on request while the subset grows.
  morlith_core::Result<std::optional<Candidate>> start_candidate(std::uint64_t k, morlith_core::Interrupt interrupt);

  // C-steps from the candidate until the subset repeats or `budget` steps
  // are used (then the subset is the one the last estimate selects).
  // Nothing when a step or a log-determinant fails; Interrupted on request.
  morlith_core::Result<std::optional<Refined>> refine(State state, std::uint64_t budget,
                                                       morlith_core::Interrupt interrupt);

  // Work of one start, for the interrupt token.
  std::uint64_t start_work() const;

 private:
  // Draws start k's shuffled list and takes its first p + 1 rows as the
  // leading rows; false when one holds a NaN or an infinity.
  bool begin_start(std::uint64_t k);
  // Adds row `row` to the leading rows of a start that grows; false when it
  // holds a NaN or an infinity (every larger subset then fails too).
  bool add_leading_row(Eigen::Index row);
  // For the first start that grows: how the finite rows spread, and which
  // are far. SubsampleFailed when they do not span; where they span only as
  // rows at a large common offset, every later set is judged as such.
  morlith_core::Result<bool> judge_finite_rows(morlith_core::Interrupt interrupt);
  // Row `position` of start k's shuffled list (called in order of position:
  // the first beyond the prefix makes the whole list).
  std::uint64_t row_at(std::uint64_t k, Eigen::Index position);
  // Brings the running mean and scatter up to every leading row, in order,
  // a state per row.
  void fold_members();
  // Rotates into RowSpan the first `count` leading rows (all by default)
  // that it does not hold yet, in order.
  void span_members(std::size_t count);
  void span_members() { span_members(members_.size()); }
  // Grows a start whose leading rows hold a far row, from m of them (judged,
  // short of qualifying) on, to the first set that qualifies: true, with
  // that set's state, or false when no set does. The sets of a few rows
  // more are folded one after another and their first pivots screened side
  // by side; only a set that passes is judged in full, as
  // judge_leading_rows() would judge it. Interrupted on request.
  morlith_core::Result<bool> grow_beside_far_rows(std::uint64_t k, Eigen::Index m, morlith_core::Interrupt interrupt);
  // Whether the variances of state `state` are finite: once one is not, no
  // larger set of those rows qualifies.
  bool variances_finite(int state) const;
  // Whether the first count_ leading rows, folded, with finite variances,
  // qualify: their covariance factors (then factored for the C-steps; the
  // first pivots decide most) and they span.
  bool folded_set_qualifies();
  // The same for such a set whose first pivots are known to pass.
  bool qualifies_beyond_first_pivots();
  // Whether the leading rows qualify (they span and their covariance
  // factors), may qualify with more rows, or never will.
  enum class Leading { qualify, grow, exhausted };
  Leading judge_leading_rows();
  // The covariance of the first count_ leading rows into
  // leading_covariance_, factored for the C-steps; false when it does not
  // factor.
  bool leading_covariance_factors();
  // The scatter sum of the folded rows (lower triangle).
  auto scatter() const { return scatters_[current_].topLeftCorner(x_.cols(), x_.cols()); }
  // How the rows free of NaN and infinity, all together, span by RowSpan's
  // test: at its usual clearance, only at the one for rows at a large common
  // offset (then every later set of the fit is judged as such), or not at
  // all.
  enum class Spread { usual, at_large_offset, none };
  // Also marks the rows far from the bulk in far_.
  morlith_core::Result<Spread> finite_rows_spread(morlith_core::Interrupt interrupt);
  morlith_core::Result<bool> two_c_steps(State& state, morlith_core::Interrupt interrupt);

  Eigen::Ref<const Eigen::MatrixXd> x_;
  std::uint64_t seed_;
  Concentration c_step_;
  std::vector<std::uint64_t> leading_;  // the first rows of a start's shuffled list, with room to grow
  std::vector<std::uint64_t> shuffled_; // the whole list, for a start that needs more rows
  std::vector<std::uint64_t> draws_;    // the draws of the start's shuffle, once a start has needed them
  bool note_draws_ = false;             // each start notes its draws (since one needed its whole list)
  bool draws_noted_ = false;            // this start noted them
  std::vector<char> finite_;            // per row: free of NaN and infinity
  std::vector<char> far_;               // per row: far from the bulk (once a start has grown)
  std::vector<Eigen::Index> members_;   // the leading rows, in order
  bool holds_far_row_ = false;          // one of them is far
  // Welford means and scatter sums (fold_rows) of the leading rows, that of
  // the first count_ of them at current_. Each row folds the state into the
  // next one of the ring, so that the states of a chunk of growing sets all
  // stay at hand.
  static constexpr int kStates = kScreenLanes + 1;
  std::array<Eigen::VectorXd, kStates> means_;
  std::array<Eigen::MatrixXd, kStates> scatters_;
  int current_ = 0;
  Eigen::MatrixXd failing_scatter_;     // fails at its first pivot: for a lane without a set
  Eigen::VectorXd fold_scratch_;
  RowSpan span_;                        // of the first spanned_ of them
  std::size_t spanned_ = 0;
  Eigen::MatrixXd leading_covariance_;
  Eigen::Index count_ = 0;
  std::vector<std::uint64_t> previous_; // the subset of the previous refinement step
  bool a_start_grew_ = false;
};

}  // namespace morlith::multivariate::mcd::internal
