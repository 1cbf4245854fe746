#include "multivariate/mcd_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "morlith/multivariate/shuffle_prefix.hpp"
#include "morlith/util/substream.hpp"
#include "morlith_core/error.hpp"
#include "morlith_core/order.hpp"
#include "multivariate/first_pivots.hpp"
#include "multivariate/mcd_kernels.hpp"

namespace morlith::multivariate::mcd::internal {

namespace {

using morlith_core::RobustError;

// In the test of all finite rows: a row further than kFar typical offsets
// from the central row in some column is far (for the growing starts, only
// in a column whose typical offset is positive); a column whose typical
// value exceeds kLargeOffset typical offsets sits at a large common offset.
constexpr double kFar = 0x1p20;
constexpr double kLargeOffset = 0x1p20;

// A start's prefix of the shuffled list holds this many times p + 1 rows.
constexpr std::size_t kGrowthRoom = 4;

// The median of f(x_ij) over the given rows i of column j; Interrupted on
// request.
template <class F>
morlith_core::Result<double> column_median(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Index j,
                                           const std::vector<Eigen::Index>& rows, F f, std::vector<double>& buffer,
                                           morlith_core::Interrupt interrupt) {
  buffer.resize(rows.size());
  for (std::size_t t = 0; t < rows.size(); ++t) buffer[t] = f(x(rows[t], j));
  return morlith_core::median_in_place(buffer, interrupt);
}

// The row nearest the coordinate-wise median, each coordinate counted in
// units of its median absolute deviation (1 where that is 0), so that the
// choice depends on no column's units: a row of the bulk of the data, never
// a far outlier, whose offsets from it would drown the others' in rounding.
morlith_core::Result<Eigen::Index> central_row(Eigen::Ref<const Eigen::MatrixXd> x,
                                               const std::vector<Eigen::Index>& rows, std::vector<double>& buffer,
                                               morlith_core::Interrupt interrupt) {
  Eigen::VectorXd score = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(rows.size()));
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    const auto middle = column_median(x, j, rows, [](double v) { return v; }, buffer, interrupt);
    if (!middle) return middle.error();
    const double m = *middle;
    const auto spread = column_median(x, j, rows, [m](double v) { return std::abs(v - m); }, buffer, interrupt);
    if (!spread) return spread.error();
    const double unit = *spread > 0.0 ? *spread : 1.0;
    for (std::size_t t = 0; t < rows.size(); ++t) score[static_cast<Eigen::Index>(t)] += std::abs(x(rows[t], j) - m) / unit;
  }
  Eigen::Index nearest = 0;
  score.minCoeff(&nearest);
  return rows[static_cast<std::size_t>(nearest)];
}

}  // namespace

Search::Search(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t seed, std::uint64_t h)
    : x_(x), seed_(seed), c_step_(x, h), finite_(static_cast<std::size_t>(x.rows())), span_(x.cols()) {
  for (Eigen::Index i = 0; i < x.rows(); ++i) finite_[static_cast<std::size_t>(i)] = x.row(i).allFinite();
  far_.assign(finite_.size(), 0);
  const Eigen::Index p = x.cols();
  leading_.reserve(kGrowthRoom * static_cast<std::size_t>(p + 1));
  leading_covariance_.setZero(p, p);
  // States padded to whole groups of entries, for fold_rows.
  const Eigen::Index padded = (p + kFoldWidth - 1) / kFoldWidth * kFoldWidth;
  for (int state = 0; state < kStates; ++state) {
    means_[state].setZero(padded);
    scatters_[state].setZero(padded, padded);
  }
  failing_scatter_.setZero(padded, padded);
  fold_scratch_.setZero(padded);
}

std::uint64_t Search::start_work() const {
  return static_cast<std::uint64_t>(x_.rows()) + 2 * c_step_.step_work();
}

bool Search::add_leading_row(Eigen::Index row) {
  if (!finite_[static_cast<std::size_t>(row)]) return false;
  members_.push_back(row);
  holds_far_row_ = holds_far_row_ || far_[static_cast<std::size_t>(row)];
  return true;
}

void Search::span_members(std::size_t count) {
  for (; spanned_ < count; ++spanned_) span_.add(x_.row(members_[spanned_]));
}

void Search::fold_members() {
  std::array<Eigen::Index, kStates - 1> rows{};
  std::array<double*, kStates> means{};
  std::array<double*, kStates> scatters{};
  const auto count = static_cast<Eigen::Index>(members_.size());
  while (count_ < count) {
    const int folded = static_cast<int>(std::min<Eigen::Index>(count - count_, kStates - 1));
    for (int t = 0; t <= folded; ++t) {
      const int state = (current_ + t) % kStates;
      means[static_cast<std::size_t>(t)] = means_[state].data();
      scatters[static_cast<std::size_t>(t)] = scatters_[state].data();
    }
    for (int t = 0; t < folded; ++t) rows[static_cast<std::size_t>(t)] = members_[static_cast<std::size_t>(count_ + t)];
    fold_rows(x_.data(), x_.outerStride(), rows.data(), folded, x_.cols(), fold_scratch_.size(),
              static_cast<double>(count_ + 1), means.data(), scatters.data(), fold_scratch_.data());
    count_ += folded;
    current_ = (current_ + folded) % kStates;
  }
}

Search::Leading Search::judge_leading_rows() {
  // The rows must span and their covariance factor; the order of the tests
  // changes only their cost. Most leading sets that fall short are caught by
  // RowSpan's O(p) look. A set that holds a far row is the exception: its
  // covariance carries the far row's rounding, of that row's size squared,
  // which the rows of the bulk that join it do not shrink, so it keeps
  // failing the factorisation, mostly at its first pivots, while its rows
  // span. There the factorisation goes first, and RowSpan takes in the rows
  // only once it passes.
  if (!holds_far_row_) {
    span_members();
    if (!span_.may_span()) return Leading::grow;
  }
  fold_members();
  if (!variances_finite(current_)) return Leading::exhausted;
  return folded_set_qualifies() ? Leading::qualify : Leading::grow;
}

bool Search::variances_finite(int state) const {
  // A variance beyond the double range stays there as rows join, and no
  // covariance that holds one factors.
  const Eigen::Index p = x_.cols();
  return scatters_[state].topLeftCorner(p, p).diagonal().allFinite();
}

bool Search::folded_set_qualifies() {
  return first_pivots_positive(scatter(), static_cast<double>(count_ - 1)) && qualifies_beyond_first_pivots();
}

bool Search::qualifies_beyond_first_pivots() {
  const Eigen::Index p = x_.cols();
  const auto count = static_cast<std::size_t>(count_);
  // The tests are a conjunction: their order changes only their cost. Where
  // the first pivots are all of LLT's (p < 32), they have settled the
  // factorisation, and RowSpan's O(p) look (each row rotated in once) goes
  // before the factor's logarithms and inverse: a few rows beside a far
  // row, in two or three variables, pass LLT by rounding as often as not,
  // and then fail that look.
  if (checked_pivots(p) == p) {
    span_members(count);
    if (!span_.may_span()) return false;
  }
  if (!leading_covariance_factors()) return false;
  span_members(count);
  return span_.may_span() && span_.spans();
}

morlith_core::Result<bool> Search::grow_beside_far_rows(std::uint64_t k, Eigen::Index m,
                                                        morlith_core::Interrupt interrupt) {
  const Eigen::Index n = x_.rows();
  const Eigen::Index p = x_.cols();
  const Eigen::Index q = checked_pivots(p);
  std::array<const double*, kScreenLanes> screened{};
  std::array<double, kScreenLanes> divisors{};
  for (;;) {
    // The sets of begin + 1 … begin + lanes rows, folded one after another
    // into the states after `base`; after the last of them, none can
    // qualify when `last`.
    const int base = current_;
    const Eigen::Index begin = m;
    int lanes = 0;
    bool last = false;
    for (; lanes < kScreenLanes; ++lanes) {
      if (m >= n) {
        last = true;
        break;
      }
      if (interrupt.requested(static_cast<std::uint64_t>(p * p * p + p * p))) return RobustError::interrupted();
      if (!add_leading_row(static_cast<Eigen::Index>(row_at(k, m)))) {
        last = true;
        break;
      }
      ++m;
    }
    fold_members();
    // A variance that has left the double range never comes back: only when
    // the last set has one, an earlier set may be the first.
    const bool exhausted = lanes > 0 && !variances_finite(current_);
    for (int lane = 0; lane < lanes; ++lane) {
      const int state = (base + lane + 1) % kStates;
      if (exhausted && !variances_finite(state)) {
        lanes = lane;
        last = true;
        break;
      }
      screened[static_cast<std::size_t>(lane)] = scatters_[state].data();
      divisors[static_cast<std::size_t>(lane)] = static_cast<double>(begin + lane);  // its count less one
    }
    for (int lane = lanes; lane < kScreenLanes; ++lane) {
      screened[static_cast<std::size_t>(lane)] = failing_scatter_.data();
      divisors[static_cast<std::size_t>(lane)] = 1.0;
    }
    const unsigned passing =
        lanes > 0 ? first_pivots_side_by_side(screened.data(), failing_scatter_.rows(), divisors.data(), q) : 0u;
    if (passing != 0) {
      const int end = current_;
      const Eigen::Index folded = count_;
      for (int lane = 0; lane < lanes; ++lane) {
        if ((passing >> lane & 1u) == 0) continue;
        current_ = (base + lane + 1) % kStates;
        count_ = begin + lane + 1;
        if (qualifies_beyond_first_pivots()) {
          members_.resize(static_cast<std::size_t>(count_));
          return true;
        }
      }
      current_ = end;
      count_ = folded;
    }
    if (last) return false;
  }
}

bool Search::leading_covariance_factors() {
  // Only the lower triangle is read, by the factorisation and the C-steps.
  leading_covariance_.triangularView<Eigen::Lower>() = scatter() / static_cast<double>(count_ - 1);
  return c_step_.factor(leading_covariance_);
}

morlith_core::Result<Search::Spread> Search::finite_rows_spread(morlith_core::Interrupt interrupt) {
  const Eigen::Index p = x_.cols();
  std::vector<Eigen::Index> finite;
  for (Eigen::Index i = 0; i < x_.rows(); ++i) {
    if (finite_[static_cast<std::size_t>(i)]) finite.push_back(i);
  }
  if (finite.empty()) return Spread::none;
  std::vector<double> buffer;
  const auto reference = central_row(x_, finite, buffer, interrupt);
  if (!reference) return reference.error();
  // Typical magnitudes rather than the largest: a far row carries rounding
  // of its own size, but it is the one row that fixes its direction, so
  // none of it reaches the residuals of the others.
  Eigen::VectorXd values(p);
  Eigen::VectorXd offsets(p);
  for (Eigen::Index j = 0; j < p; ++j) {
    const double centre = x_(*reference, j);
    const auto value = column_median(x_, j, finite, [](double v) { return std::abs(v); }, buffer, interrupt);
    if (!value) return value.error();
    const auto offset =
        column_median(x_, j, finite, [centre](double v) { return std::abs(v - centre); }, buffer, interrupt);
    if (!offset) return offset.error();
    values[j] = *value;
    offsets[j] = *offset;
  }
  // A far row still rotates rounding of its own size into the other rows'
  // entries of R, where it can hide their spread. Rows beyond kFar typical
  // offsets are left out of a first look: if the others span, so do all.
  std::vector<Eigen::Index> others;
  std::vector<Eigen::Index> near;
  others.reserve(finite.size());
  for (const Eigen::Index i : finite) {
    if (i == *reference) continue;
    others.push_back(i);
    const auto distance = (x_.row(i) - x_.row(*reference)).cwiseAbs().transpose().array();
    if ((distance <= kFar * offsets.array()).all()) {
      near.push_back(i);
    } else {
      // Far from the bulk where the bulk spreads: where it does not, a row
      // apart from it leaves exact zeros, not rounding, in a covariance.
      far_[static_cast<std::size_t>(i)] = ((distance > kFar * offsets.array()) && (offsets.array() > 0.0)).any();
    }
  }
  RowSpan near_span(p);
  if (!near_span.assign(x_, *reference, near, interrupt)) return RobustError::interrupted();
  if (near_span.spans(values, offsets)) return Spread::usual;
  RowSpan all_span(p);
  const bool far_rows = near.size() < others.size();
  if (far_rows) {
    if (!all_span.assign(x_, *reference, others, interrupt)) return RobustError::interrupted();
    if (all_span.spans(values, offsets)) return Spread::usual;
  }
  // Only at a large common offset can the rounding of the values hide
  // genuine spread.
  const bool large_offset = ((values.array() > kLargeOffset * offsets.array()) && (offsets.array() > 0.0)).any();
  if (!large_offset) return Spread::none;
  near_span.judge_at(kAllRowsAtLargeOffset);
  if (near_span.spans(values, offsets)) return Spread::at_large_offset;
  all_span.judge_at(kAllRowsAtLargeOffset);
  if (far_rows && all_span.spans(values, offsets)) return Spread::at_large_offset;
  return Spread::none;
}

bool Search::begin_start(std::uint64_t k) {
  const auto n = static_cast<std::size_t>(x_.rows());
  const auto first = static_cast<std::size_t>(x_.cols() + 1);
  // The prefix holds room for a start that grows by a few rows, as most
  // that grow do (beside a gross outlier): its draws are those of the whole
  // shuffle, which it then need not make again.
  const std::size_t prefix = std::min(kGrowthRoom * first, n);
  // Once a start has needed its whole list, more will: every start then
  // notes its draws, from which such a start makes its list without
  // drawing again.
  draws_noted_ = note_draws_;
  multivariate::internal::shuffle_prefix(util::stream_seed(seed_, k), static_cast<std::uint64_t>(n), prefix, leading_,
                                         draws_noted_ ? &draws_ : nullptr);
  count_ = 0;
  members_.clear();
  holds_far_row_ = false;
  current_ = 0;
  means_[0].setZero();
  scatters_[0].setZero();
  for (std::size_t t = 0; t < first; ++t) {
    if (!add_leading_row(static_cast<Eigen::Index>(leading_[t]))) return false;
  }
  span_.assign(x_, members_.front(), std::span<const Eigen::Index>(members_).subspan(1));
  spanned_ = members_.size();
  return true;
}

morlith_core::Result<bool> Search::judge_finite_rows(morlith_core::Interrupt interrupt) {
  a_start_grew_ = true;
  const auto spread = finite_rows_spread(interrupt);
  if (!spread) return spread.error();
  if (*spread == Spread::none) return RobustError::subsample_failed();
  if (*spread == Spread::at_large_offset) {
    span_.judge_at(kSetsAtLargeOffset);
    c_step_.judge_at(kSetsAtLargeOffset);
  }
  for (const Eigen::Index row : members_) holds_far_row_ = holds_far_row_ || far_[static_cast<std::size_t>(row)];
  return true;
}

std::uint64_t Search::row_at(std::uint64_t k, Eigen::Index position) {
  const auto at = static_cast<std::size_t>(position);
  if (at < leading_.size()) return leading_[at];
  // More rows than the prefix holds: this start needs its whole list.
  if (at == leading_.size()) {
    if (draws_noted_) {
      multivariate::internal::shuffle_from_draws(draws_, shuffled_);
    } else {
      multivariate::internal::shuffle_whole(util::stream_seed(seed_, k), static_cast<std::uint64_t>(x_.rows()),
                                            shuffled_);
      note_draws_ = true;
    }
  }
  return shuffled_[at];
}

morlith_core::Result<std::optional<Candidate>> Search::start_candidate(std::uint64_t k,
                                                                       morlith_core::Interrupt interrupt) {
  const Eigen::Index n = x_.rows();
  const Eigen::Index p = x_.cols();
  if (!begin_start(k)) return std::optional<Candidate>();
  const Eigen::Index first = p + 1;
  Eigen::Index m = first;
  for (Leading leading = judge_leading_rows(); leading != Leading::qualify; leading = judge_leading_rows()) {
    if (m >= n) return std::optional<Candidate>();
    if (interrupt.requested(static_cast<std::uint64_t>(p * p * p + p * p))) return RobustError::interrupted();
    // Asked once: on data without spread every start would grow through
    // every row only to fail.
    if (m == first && !a_start_grew_) {
      const auto judged = judge_finite_rows(interrupt);
      if (!judged) return judged.error();
    }
    // No larger set of these rows qualifies.
    if (leading == Leading::exhausted) return std::optional<Candidate>();
    // From here a far row is among them for good.
    if (holds_far_row_) {
      const auto grown = grow_beside_far_rows(k, m, interrupt);
      if (!grown) return grown.error();
      if (!*grown) return std::optional<Candidate>();
      break;
    }
    if (!add_leading_row(static_cast<Eigen::Index>(row_at(k, m)))) return std::optional<Candidate>();
    ++m;
  }
  State state{means_[current_].head(p), leading_covariance_.selfadjointView<Eigen::Lower>()};
  const auto stepped = two_c_steps(state, interrupt);
  if (!stepped) return stepped.error();
  if (!*stepped) return std::optional<Candidate>();
  return std::optional<Candidate>(Candidate{std::move(state), c_step_.logdet()});
}

morlith_core::Result<std::optional<Refined>> Search::refine(State state, std::uint64_t budget,
                                                            morlith_core::Interrupt interrupt) {
  if (!c_step_.factor(state.covariance)) return std::optional<Refined>();
  bool has_previous = false;
  for (std::uint64_t step = 0; step < budget; ++step) {
    if (interrupt.requested(c_step_.step_work())) return RobustError::interrupted();
    c_step_.select(state.location);
    c_step_.subset_moments(state);
    // The factor of the new covariance gives its log-determinant now and
    // serves the next step's distances.
    const auto factored = c_step_.factor(state.covariance, c_step_.selection(), interrupt);
    if (!factored) return factored.error();
    if (!*factored) return std::optional<Refined>();
    if (has_previous && c_step_.subset() == previous_) {
      return std::optional<Refined>(Refined{std::move(state), c_step_.logdet(), c_step_.subset()});
    }
    previous_ = c_step_.subset();
    has_previous = true;
  }
  // Out of steps: report the subset the last estimate selects, beside that
  // estimate (the moments of the subset before it).
  c_step_.select(state.location);
  return std::optional<Refined>(Refined{std::move(state), c_step_.logdet(), c_step_.subset()});
}

morlith_core::Result<bool> Search::two_c_steps(State& state, morlith_core::Interrupt interrupt) {
  for (int step = 0; step < 2; ++step) {
    c_step_.select(state.location);
    c_step_.subset_moments(state);
    const auto factored = c_step_.factor(state.covariance, c_step_.selection(), interrupt);
    if (!factored || !*factored) return factored;
  }
  return true;
}

}  // namespace morlith::multivariate::mcd::internal
