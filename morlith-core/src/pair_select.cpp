#include "morlith_core/pair_select.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "morlith_core/fatal.hpp"
#include "morlith_core/midpoint.hpp"
#include "morlith_core/order.hpp"
#include "selection.hpp"

namespace morlith_core {
namespace {

// Row i of the differences holds x[j] − x[i] for j in [i + 1, n). Down a
// column the entries fall as i grows, so a sweep over rows in increasing i
// finds each row's boundary at or right of the previous one.
//
// Every difference of a sorted finite sample is +0 or positive (−0 would need
// −0 − +0, which the order rules out), and so is every threshold taken from
// them: on such values the double comparison is the total order, which saves
// the key conversion in the sweeps.
struct Differences {
  static constexpr bool kNonNegative = true;
  std::span<const double> x;
  std::size_t start(std::size_t i) const { return i + 1; }
  double at(std::size_t i, std::size_t j) const { return x[j] - x[i]; }
  std::size_t row(std::size_t step) const { return step; }
};

// Row i of the Walsh averages holds midpoint(x[j], x[i]) for j in [i, n):
// (x[j] + x[i]) · 0.5, halved first where the sum would overflow, which is
// still the rounded sum halved and so keeps the order. Only a sample that
// reaches past half the largest double has such sums; the others take the
// plain form, the same doubles without the midpoint's test in the sweeps.
// Down a column the entries grow with i, so the sweep runs over decreasing
// i. Addition commutes exactly for numbers, so the sorted order of the
// operands gives the bits that the sample's own order gives.
template <bool kSumsMayOverflow>
struct WalshAverages {
  static constexpr bool kNonNegative = false;
  std::span<const double> x;
  std::size_t start(std::size_t i) const { return i; }
  double at(std::size_t i, std::size_t j) const {
    if constexpr (kSumsMayOverflow) {
      return midpoint(x[j], x[i]);
    } else {
      return (x[j] + x[i]) * 0.5;
    }
  }
  std::size_t row(std::size_t step) const { return x.size() - 1 - step; }
};

struct Candidate {
  std::uint64_t key;
  std::uint64_t weight;
};

// A key t with weight(key < t) < ⌈W/2⌉ <= weight(key <= t): at least half of
// the weight lies on each side of t, inclusive. Quickselect with three-way
// partitions; reorders `candidates`. Nothing when the interrupt asked to stop.
std::optional<std::uint64_t> weighted_median(std::vector<Candidate>& candidates, std::uint64_t total,
                                             Interrupt interrupt) {
  const std::uint64_t target = total - total / 2;
  std::uint64_t below = 0;
  auto lo = candidates.begin();
  auto hi = candidates.end();
  while (true) {
    if (interrupt.requested(4 * static_cast<std::uint64_t>(hi - lo))) return std::nullopt;
    const std::uint64_t a = lo->key;
    const std::uint64_t b = (lo + (hi - lo) / 2)->key;
    const std::uint64_t c = (hi - 1)->key;
    const std::uint64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    const auto less_end = std::partition(lo, hi, [pivot](const Candidate& x) { return x.key < pivot; });
    const auto equal_end = std::partition(less_end, hi, [pivot](const Candidate& x) { return x.key == pivot; });
    std::uint64_t less = 0;
    for (auto it = lo; it != less_end; ++it) less += it->weight;
    std::uint64_t equal = 0;
    for (auto it = less_end; it != equal_end; ++it) equal += it->weight;
    if (below + less >= target) {
      hi = less_end;
    } else if (below + less + equal >= target) {
      return pivot;
    } else {
      below += less + equal;
      lo = equal_end;
    }
  }
}

// Whether the entry at (i, j) lies below the cut t: before it in total order,
// or with `inclusive` not after it.
template <class Matrix, bool inclusive>
struct Below {
  const Matrix& m;
  std::uint64_t key;
  double value;
  Below(const Matrix& matrix, std::uint64_t t) : m(matrix), key(t), value(from_total_order_key(t)) {}
  bool operator()(std::size_t i, std::size_t j) const {
    if constexpr (Matrix::kNonNegative) {
      return inclusive ? m.at(i, j) <= value : m.at(i, j) < value;
    } else {
      return inclusive ? total_order_key(m.at(i, j)) <= key : total_order_key(m.at(i, j)) < key;
    }
  }
};

// Rough cost of one row of a sweep or a listing, in the interrupt's units.
constexpr std::uint64_t kRowWork = 16;

// One row's bound for a cut: starting from the previous row's bound (bounds
// never move left along the sweep, except that a bound that stopped at its
// row's start says nothing about the next row, which then starts from its own
// start), no further left than the row's window and no further right than its
// end, since every cut is a candidate: the entries left of the window lie
// below it and those right of the window above it.
struct Pointer {
  std::size_t j = 0;
  std::size_t previous_start = 0;

  template <class Test>
  std::size_t advance(const Test& below, std::size_t step, std::size_t i, std::size_t start, std::size_t left,
                      std::size_t right) {
    j = (step == 0 || j <= previous_start) ? start : std::max(j, start);
    j = std::max(j, left);
    previous_start = start;
    if (j >= right) return j;
    // Most rows move the bound by a step or two. Testing four entries at once
    // (those past the window's end repeat its last one and do not count)
    // costs no branch per entry; entries along a row never decrease, so the
    // tests that hold come first and their number is the move.
    const std::size_t last = right - 1;
    std::size_t moved = 0;
    for (std::size_t step_ahead = 0; step_ahead < 4; ++step_ahead) {
      moved += static_cast<std::size_t>(static_cast<unsigned>(j + step_ahead <= last) &
                                        static_cast<unsigned>(below(i, std::min(j + step_ahead, last))));
    }
    j += moved;
    if (moved < 4) return j;
    while (j < right && below(i, j)) ++j;
    return j;
  }
};

// Sets lower[i] to the first column of row i whose entry is not before t_lo,
// and upper[i] to the first whose entry is after t_hi (t_lo <= t_hi), in one
// sweep of the windows; returns how many entries lie left of each set of
// bounds in the whole matrix, or nothing when the interrupt asked to stop.
template <class Matrix>
std::optional<std::pair<std::uint64_t, std::uint64_t>> count_cuts(const Matrix& m, std::size_t n, std::uint64_t t_lo,
                                                                  std::uint64_t t_hi,
                                                                  const std::vector<std::size_t>& left,
                                                                  const std::vector<std::size_t>& right,
                                                                  std::vector<std::size_t>& lower,
                                                                  std::vector<std::size_t>& upper, Interrupt interrupt) {
  const Below<Matrix, false> below_lo(m, t_lo);
  const Below<Matrix, true> below_hi(m, t_hi);
  Pointer lo;
  Pointer hi;
  std::uint64_t count_lo = 0;
  std::uint64_t count_hi = 0;
  // Each row costs its two walks of a few entries. A block works on local
  // copies of the walks and counts, which stay in registers.
  const bool swept = in_blocks(n, kRowWork, interrupt, [&](std::size_t begin, std::size_t end) {
    Pointer block_lo = lo;
    Pointer block_hi = hi;
    std::uint64_t block_count_lo = count_lo;
    std::uint64_t block_count_hi = count_hi;
    for (std::size_t step = begin; step < end; ++step) {
      const std::size_t i = m.row(step);
      const std::size_t start = std::min(m.start(i), n);
      const std::size_t jl = block_lo.advance(below_lo, step, i, start, left[i], right[i]);
      // The upper bound is never left of the lower one, but starting it there
      // would chain the two walks; apart, the processor runs them side by side.
      const std::size_t jh = block_hi.advance(below_hi, step, i, start, left[i], right[i]);
      lower[i] = jl;
      upper[i] = jh;
      block_count_lo += jl - start;
      block_count_hi += jh - start;
    }
    lo = block_lo;
    hi = block_hi;
    count_lo = block_count_lo;
    count_hi = block_count_hi;
  });
  if (!swept) return std::nullopt;
  return std::pair{count_lo, count_hi};
}

// Row i's candidates are the columns [left[i], right[i]); every entry left of
// them is below the answer and every entry right of them above it.
template <class Matrix>
class Windows {
 public:
  Windows(const Matrix& m, std::size_t n) : m_(m), n_(n) {}

  // Opens every row's window to the whole row; false when the interrupt asked
  // to stop.
  [[nodiscard]] bool open(Interrupt interrupt) {
    left.reserve(n_);
    const bool started = in_blocks(n_, kFreshWork, interrupt, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) left.push_back(start(i));
    });
    return started && grow_in_blocks(right, n_, n_, interrupt);
  }

  std::size_t start(std::size_t i) const { return std::min(m_.start(i), n_); }

  // The weighted median of the rows' middle candidates: at least a quarter of
  // the candidates lie on each side of it, so either outcome of the count
  // removes a quarter of them.
  std::optional<std::uint64_t> middle_trial(std::uint64_t active_count, Interrupt interrupt) const {
    std::vector<Candidate> middles;
    middles.reserve(n_);
    const bool listed = in_blocks(n_, kRowWork, interrupt, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (left[i] >= right[i]) continue;
        const std::size_t width = right[i] - left[i];
        middles.push_back({total_order_key(m_.at(i, left[i] + (width - 1) / 2)), width});
      }
    });
    if (!listed) return std::nullopt;
    return weighted_median(middles, active_count, interrupt);
  }

  // Keys of `count` candidates, one drawn uniformly from each of `count`
  // equal runs of the candidates taken row after row (the last
  // active % count candidates are never drawn). A stratified sample ranks the
  // answer at least as closely as independent draws, and one walk over the
  // rows finds every draw.
  std::vector<std::uint64_t> sample(std::uint64_t active_count, std::size_t count,
                                    internal::SampleRandom& random) const {
    const std::uint64_t run = active_count / count;
    const double run_length = static_cast<double>(run);
    std::vector<std::uint64_t> keys;
    keys.reserve(count);
    std::size_t row = 0;
    std::uint64_t row_end = right[0] - left[0];  // position after the row's last candidate
    for (std::size_t r = 0; r < count; ++r) {
      const auto offset = static_cast<std::uint64_t>(static_cast<double>(random() >> 11) * 0x1.0p-53 * run_length);
      const std::uint64_t position = r * run + std::min(offset, run - 1);
      while (row_end <= position) {
        ++row;
        row_end += right[row] - left[row];
      }
      const std::uint64_t column = left[row] + (right[row] - left[row]) - (row_end - position);
      keys.push_back(total_order_key(m_.at(row, static_cast<std::size_t>(column))));
    }
    return keys;
  }

  // The keys of every candidate; nothing when the interrupt asked to stop.
  std::optional<std::vector<std::uint64_t>> collect(std::uint64_t active_count, Interrupt interrupt) const {
    std::vector<std::uint64_t> keys;
    keys.reserve(active_count);
    const bool listed = in_blocks(n_, kRowWork, interrupt, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        for (std::size_t j = left[i]; j < right[i]; ++j) keys.push_back(total_order_key(m_.at(i, j)));
      }
    });
    if (!listed) return std::nullopt;
    return keys;
  }

 private:
  const Matrix& m_;
  std::size_t n_;

 public:
  std::vector<std::size_t> left;
  std::vector<std::size_t> right;
};

// The key at `index` in sorted order, selecting among keys[from, end) only:
// the caller knows that every key before `from` is at most every key after.
std::uint64_t key_at(std::vector<std::uint64_t>& keys, std::size_t index, std::size_t from = 0) {
  const auto nth = keys.begin() + static_cast<std::ptrdiff_t>(index);
  std::nth_element(keys.begin() + static_cast<std::ptrdiff_t>(from), nth, keys.end());
  return *nth;
}

// Two kinds of step narrow the windows. A bracketing step samples the
// candidates, takes two sample order statistics three standard deviations
// (of the rank's binomial count, at worst) either side of the answer's rank
// and keeps only what lies between them, about 3/√count of the candidates
// (one in 17 at n = 10,000, one in 85 with a full sample); a miss costs one
// step and is rare, a wider margin would cost a step more on most calls. A
// middle step cuts at the weighted median of the rows' middles and is
// guaranteed to remove a quarter; it follows any bracketing step that failed
// to halve the candidates, so the loop always ends.
template <class Matrix>
Result<double> select_in_sorted_matrix(const Matrix& m, std::size_t n, std::uint64_t total, std::uint64_t k,
                                       const internal::PairSelectLimits& limits, Interrupt interrupt) {
  if (k >= total) fatal("pairwise selection: index out of range");
  Windows<Matrix> w(m, n);
  std::vector<std::size_t> lower;
  std::vector<std::size_t> upper;
  if (!w.open(interrupt) || !grow_in_blocks(lower, n, std::size_t{0}, interrupt) ||
      !grow_in_blocks(upper, n, std::size_t{0}, interrupt)) {
    return RobustError::interrupted();
  }
  internal::SampleRandom random(0x5DEECE66DULL);
  std::uint64_t before = 0;  // entries left of the windows, all below the answer
  std::uint64_t active = total;
  bool bracket = true;
  while (active > std::max<std::uint64_t>(n, limits.listed)) {
    const std::uint64_t rank = k - before;
    std::uint64_t t_lo = 0;
    std::uint64_t t_hi = 0;
    if (bracket) {
      // About n/4 within the limits, so that a step costs about what its
      // counting sweep costs.
      const std::size_t wanted = std::clamp(n / 4, limits.fewest_sampled, limits.most_sampled);
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(active, wanted));
      // The draws walk once over the rows.
      if (interrupt.requested(n + kRowWork * count)) return RobustError::interrupted();
      std::vector<std::uint64_t> keys = w.sample(active, count, random);
      const double expected = static_cast<double>(rank) / static_cast<double>(active) * static_cast<double>(count);
      const double margin = 1.5 * std::sqrt(static_cast<double>(count)) + 1.0;
      const auto lo_index = static_cast<std::size_t>(std::max(0.0, expected - margin));
      const auto hi_index = static_cast<std::size_t>(std::min(static_cast<double>(count - 1), expected + margin));
      t_lo = key_at(keys, lo_index);
      // The first selection left every key after lo_index at least t_lo.
      t_hi = hi_index > lo_index ? key_at(keys, hi_index, lo_index + 1) : t_lo;
    } else {
      const std::optional<std::uint64_t> middle = w.middle_trial(active, interrupt);
      if (!middle) return RobustError::interrupted();
      t_lo = t_hi = *middle;
    }
    const auto counts = count_cuts(m, n, t_lo, t_hi, w.left, w.right, lower, upper, interrupt);
    if (!counts) return RobustError::interrupted();
    const auto [count_lo, count_hi] = *counts;
    std::uint64_t remaining = 0;
    if (k < count_lo) {
      w.right.swap(lower);
      remaining = count_lo - before;
    } else if (k >= count_hi) {
      w.left.swap(upper);
      remaining = before + active - count_hi;
      before = count_hi;
    } else {
      if (t_lo == t_hi) return from_total_order_key(t_lo);
      w.left.swap(lower);
      w.right.swap(upper);
      remaining = count_hi - count_lo;
      before = count_lo;
    }
    bracket = !bracket || remaining <= active / 2;
    active = remaining;
  }
  std::optional<std::vector<std::uint64_t>> keys = w.collect(active, interrupt);
  if (!keys) return RobustError::interrupted();
  const auto rank = static_cast<std::size_t>(k - before);
  const auto same = [](std::uint64_t key) { return key; };
  if (!internal::select_by_key(std::span<std::uint64_t>(*keys), rank, same, interrupt)) {
    return RobustError::interrupted();
  }
  return from_total_order_key((*keys)[rank]);
}

// A default interrupt never asks to stop.
double completed(const Result<double>& result) {
  if (!result) fatal("an uninterruptible pairwise selection was interrupted");
  return *result;
}

}  // namespace

Result<double> internal::select_pairwise_difference(std::span<const double> sorted, std::uint64_t k,
                                                    const PairSelectLimits& limits, Interrupt interrupt) {
  const std::uint64_t n = sorted.size();
  return select_in_sorted_matrix(Differences{sorted}, sorted.size(), n * (n - 1) / 2, k, limits, interrupt);
}

Result<double> internal::select_walsh_average(std::span<const double> sorted, std::uint64_t k,
                                              const PairSelectLimits& limits, Interrupt interrupt) {
  const std::uint64_t n = sorted.size();
  const std::uint64_t total = n * (n + 1) / 2;
  // Every sum is at most twice the largest magnitude, the first or last value.
  const bool sums_may_overflow = n > 0 && (std::isinf(sorted.front() * 2.0) || std::isinf(sorted.back() * 2.0));
  if (sums_may_overflow) {
    return select_in_sorted_matrix(WalshAverages<true>{sorted}, sorted.size(), total, k, limits, interrupt);
  }
  return select_in_sorted_matrix(WalshAverages<false>{sorted}, sorted.size(), total, k, limits, interrupt);
}

double internal::select_pairwise_difference(std::span<const double> sorted, std::uint64_t k,
                                            const PairSelectLimits& limits) {
  return completed(select_pairwise_difference(sorted, k, limits, Interrupt{}));
}

double internal::select_walsh_average(std::span<const double> sorted, std::uint64_t k,
                                      const PairSelectLimits& limits) {
  return completed(select_walsh_average(sorted, k, limits, Interrupt{}));
}

double select_pairwise_difference(std::span<const double> sorted, std::uint64_t k) {
  return internal::select_pairwise_difference(sorted, k, internal::PairSelectLimits{});
}

double select_walsh_average(std::span<const double> sorted, std::uint64_t k) {
  return internal::select_walsh_average(sorted, k, internal::PairSelectLimits{});
}

Result<double> select_pairwise_difference(std::span<const double> sorted, std::uint64_t k, Interrupt interrupt) {
  return internal::select_pairwise_difference(sorted, k, internal::PairSelectLimits{}, interrupt);
}

Result<double> select_walsh_average(std::span<const double> sorted, std::uint64_t k, Interrupt interrupt) {
  return internal::select_walsh_average(sorted, k, internal::PairSelectLimits{}, interrupt);
}

}  // namespace morlith_core
