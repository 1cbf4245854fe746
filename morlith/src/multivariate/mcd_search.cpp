#include "multivariate/mcd_search.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <span>
#include <utility>

#include "morlith/multivariate/shuffle_prefix.hpp"
#include "morlith/util/chacha.hpp"
#include "morlith/util/substream.hpp"

namespace morlith::multivariate::mcd::internal {

namespace {

using morlith_core::RobustError;

void whole_shuffle(util::ChaCha8 generator, std::vector<std::uint64_t>& rows, std::uint64_t n) {
  rows.resize(static_cast<std::size_t>(n));
  std::iota(rows.begin(), rows.end(), std::uint64_t{0});
  generator.shuffle(std::span<std::uint64_t>(rows));
}

}  // namespace

Search::Search(Eigen::Ref<const Eigen::MatrixXd> x, std::uint64_t seed, std::uint64_t h)
    : x_(x), seed_(seed), c_step_(x, h) {
  const Eigen::Index p = x.cols();
  leading_.reserve(static_cast<std::size_t>(p + 1));
  running_.location.resize(p);
  running_.covariance.resize(p, p);
  delta_.resize(p);
}

std::uint64_t Search::start_work() const {
  return static_cast<std::uint64_t>(x_.rows()) + 2 * c_step_.step_work();
}

bool Search::add_leading_row(Eigen::Index row) {
  const auto values = x_.row(row);
  if (!values.allFinite()) return false;
  // Welford's update: rows equal to all earlier ones leave the mean exact and
  // add exact zeros to the scatter.
  ++count_;
  delta_ = values.transpose() - running_.location;
  running_.location += delta_ / static_cast<double>(count_);
  const double shrink = static_cast<double>(count_ - 1) / static_cast<double>(count_);
  running_.covariance.selfadjointView<Eigen::Lower>().rankUpdate(delta_, shrink);
  return true;
}

bool Search::leading_covariance_factors() {
  // running_.covariance holds the scatter sum in its lower triangle.
  leading_covariance_ = running_.covariance.triangularView<Eigen::Lower>();
  leading_covariance_ /= static_cast<double>(count_ - 1);
  return c_step_.factor(leading_covariance_);
}

morlith_core::Result<std::optional<Candidate>> Search::start_candidate(std::uint64_t k,
                                                                       morlith_core::Interrupt interrupt) {
  const Eigen::Index n = x_.rows();
  const Eigen::Index p = x_.cols();
  const auto first = static_cast<std::size_t>(p + 1);
  multivariate::internal::shuffle_prefix(util::stream_seed(seed_, k), static_cast<std::uint64_t>(n), first, leading_);
  count_ = 0;
  running_.location.setZero();
  running_.covariance.setZero();
  for (const std::uint64_t row : leading_) {
    if (!add_leading_row(static_cast<Eigen::Index>(row))) return std::optional<Candidate>();
  }
  auto m = static_cast<Eigen::Index>(first);
  while (!leading_covariance_factors()) {
    if (m >= n) return std::optional<Candidate>();
    if (interrupt.requested(static_cast<std::uint64_t>(p * p * p + p * p))) return RobustError::interrupted();
    // More rows than the prefix holds: this start needs its whole list.
    if (m == static_cast<Eigen::Index>(first)) {
      a_start_grew_ = true;
      whole_shuffle(util::substream(seed_, k), shuffled_, static_cast<std::uint64_t>(n));
    }
    if (!add_leading_row(static_cast<Eigen::Index>(shuffled_[static_cast<std::size_t>(m)]))) {
      return std::optional<Candidate>();
    }
    ++m;
  }
  State state{running_.location, leading_covariance_.selfadjointView<Eigen::Lower>()};
  if (!two_c_steps(state)) return std::optional<Candidate>();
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
    if (!c_step_.factor(state.covariance)) return std::optional<Refined>();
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

bool Search::two_c_steps(State& state) {
  for (int step = 0; step < 2; ++step) {
    if (step > 0 && !c_step_.factor(state.covariance)) return false;
    c_step_.select(state.location);
    c_step_.subset_moments(state);
  }
  return c_step_.factor(state.covariance);
}

}  // namespace morlith::multivariate::mcd::internal
