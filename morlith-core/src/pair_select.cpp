#include "morlith_core/pair_select.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"

namespace morlith_core {
namespace {

// Row i of the differences holds x[j] − x[i] for j in [i + 1, n). Down a
// column the entries fall as i grows, so a sweep over rows in increasing i
// finds each row's boundary at or right of the previous one.
struct Differences {
  std::span<const double> x;
  std::size_t start(std::size_t i) const { return i + 1; }
  double at(std::size_t i, std::size_t j) const { return x[j] - x[i]; }
  std::size_t row(std::size_t step) const { return step; }
};

// Row i of the Walsh averages holds (x[j] + x[i]) · 0.5 for j in [i, n).
// Down a column the entries grow with i, so the sweep runs over decreasing i.
// Addition commutes exactly for numbers, so the sorted order of the operands
// gives the bits that the sample's own order gives.
struct WalshAverages {
  std::span<const double> x;
  std::size_t start(std::size_t i) const { return i; }
  double at(std::size_t i, std::size_t j) const { return (x[j] + x[i]) * 0.5; }
  std::size_t row(std::size_t step) const { return x.size() - 1 - step; }
};

struct Candidate {
  std::uint64_t key;
  std::uint64_t weight;
};

// A key t with weight(key < t) < ⌈W/2⌉ <= weight(key <= t): at least half of
// the weight lies on each side of t, inclusive. Quickselect with three-way
// partitions; reorders `candidates`.
std::uint64_t weighted_median(std::vector<Candidate>& candidates, std::uint64_t total) {
  const std::uint64_t target = total - total / 2;
  std::uint64_t below = 0;
  auto lo = candidates.begin();
  auto hi = candidates.end();
  while (true) {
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

// Sets bound[i] to the first column of row i whose entry is at least t in
// total order (with `inclusive`, greater than t) and returns how many entries
// lie left of those bounds. Bounds never move left along the sweep, so the
// sweep is linear; a bound that stopped at its row's start says nothing about
// the next row, which then starts from its own start.
template <class Matrix>
std::uint64_t count_below(const Matrix& m, std::size_t n, std::uint64_t t, bool inclusive,
                          std::vector<std::size_t>& bound) {
  std::uint64_t count = 0;
  std::size_t j = 0;
  std::size_t previous_start = 0;
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t i = m.row(step);
    const std::size_t start = m.start(i);
    j = (step == 0 || j <= previous_start) ? start : std::max(j, start);
    while (j < n && (inclusive ? total_order_key(m.at(i, j)) <= t : total_order_key(m.at(i, j)) < t)) ++j;
    bound[i] = j;
    count += j - start;
    previous_start = start;
  }
  return count;
}

// A small deterministic generator for the sampling steps; the result never
// depends on it, only how fast the windows close.
class SplitMix64 {
 public:
  std::uint64_t operator()() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 0x5DEECE66DULL;
};

// Row i's candidates are the columns [left[i], right[i]); every entry left of
// them is below the answer and every entry right of them above it.
template <class Matrix>
class Windows {
 public:
  Windows(const Matrix& m, std::size_t n) : m_(m), n_(n), left(n), right(n, n) {
    for (std::size_t i = 0; i < n; ++i) left[i] = start(i);
  }

  std::size_t start(std::size_t i) const { return std::min(m_.start(i), n_); }

  std::uint64_t active() const {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n_; ++i) count += right[i] - left[i];
    return count;
  }

  std::uint64_t excluded_left() const {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n_; ++i) count += left[i] - start(i);
    return count;
  }

  // The weighted median of the rows' middle candidates: at least a quarter of
  // the candidates lie on each side of it, so either outcome of the count
  // removes a quarter of them.
  std::uint64_t middle_trial(std::uint64_t active_count) const {
    std::vector<Candidate> middles;
    middles.reserve(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      if (left[i] >= right[i]) continue;
      const std::size_t width = right[i] - left[i];
      middles.push_back({total_order_key(m_.at(i, left[i] + (width - 1) / 2)), width});
    }
    return weighted_median(middles, active_count);
  }

  // Keys of `count` candidates drawn uniformly with replacement.
  std::vector<std::uint64_t> sample(std::uint64_t active_count, std::size_t count, SplitMix64& random) const {
    std::vector<std::uint64_t> offsets(n_ + 1, 0);
    for (std::size_t i = 0; i < n_; ++i) offsets[i + 1] = offsets[i] + (right[i] - left[i]);
    std::vector<std::uint64_t> keys(count);
    for (std::uint64_t& key : keys) {
      const std::uint64_t u = random() % active_count;
      const auto row = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), u) - offsets.begin() - 1);
      key = total_order_key(m_.at(row, left[row] + static_cast<std::size_t>(u - offsets[row])));
    }
    return keys;
  }

  std::vector<std::uint64_t> collect(std::uint64_t active_count) const {
    std::vector<std::uint64_t> keys;
    keys.reserve(active_count);
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = left[i]; j < right[i]; ++j) keys.push_back(total_order_key(m_.at(i, j)));
    }
    return keys;
  }

 private:
  const Matrix& m_;
  std::size_t n_;

 public:
  std::vector<std::size_t> left;
  std::vector<std::size_t> right;
};

std::uint64_t key_at(std::vector<std::uint64_t>& keys, std::size_t index) {
  const auto nth = keys.begin() + static_cast<std::ptrdiff_t>(index);
  std::nth_element(keys.begin(), nth, keys.end());
  return *nth;
}

// Two kinds of step narrow the windows. A bracketing step samples the
// candidates, takes two sample order statistics a few standard deviations
// either side of the answer's rank and keeps only what lies between them
// (typically one candidate in 64 with a full sample). A middle step cuts at
// the weighted median of the rows' middles and is guaranteed to remove a
// quarter; it follows any bracketing step that failed to halve the candidates,
// so the loop always ends.
template <class Matrix>
double select_in_sorted_matrix(const Matrix& m, std::size_t n, std::uint64_t total, std::uint64_t k,
                               const internal::PairSelectLimits& limits) {
  if (k >= total) fatal("pairwise selection: index out of range");
  Windows<Matrix> w(m, n);
  std::vector<std::size_t> lower(n);
  std::vector<std::size_t> upper(n);
  SplitMix64 random;
  std::uint64_t active = total;
  bool bracket = true;
  while (active > std::max<std::uint64_t>(n, limits.listed)) {
    const std::uint64_t rank = k - w.excluded_left();
    if (bracket) {
      // About n/4 within the limits, so that a step costs about what its two
      // counting sweeps cost.
      const std::size_t wanted = std::clamp(n / 4, limits.fewest_sampled, limits.most_sampled);
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(active, wanted));
      std::vector<std::uint64_t> keys = w.sample(active, count, random);
      const double expected = static_cast<double>(rank) / static_cast<double>(active) * static_cast<double>(count);
      const double margin = 2.0 * std::sqrt(static_cast<double>(count)) + 1.0;
      const auto lo_index = static_cast<std::size_t>(std::max(0.0, expected - margin));
      const auto hi_index = static_cast<std::size_t>(std::min(static_cast<double>(count - 1), expected + margin));
      const std::uint64_t t_lo = key_at(keys, lo_index);
      const std::uint64_t t_hi = key_at(keys, hi_index);
      if (k < count_below(m, n, t_lo, false, lower)) {
        w.right.swap(lower);
      } else if (k >= count_below(m, n, t_hi, true, upper)) {
        w.left.swap(upper);
      } else {
        if (t_lo == t_hi) return from_total_order_key(t_lo);
        w.left.swap(lower);
        w.right.swap(upper);
      }
    } else {
      const std::uint64_t trial = w.middle_trial(active);
      if (k < count_below(m, n, trial, false, lower)) {
        w.right.swap(lower);
      } else {
        if (k < count_below(m, n, trial, true, upper)) return from_total_order_key(trial);
        w.left.swap(upper);
      }
    }
    const std::uint64_t remaining = w.active();
    bracket = !bracket || remaining <= active / 2;
    active = remaining;
  }
  std::vector<std::uint64_t> keys = w.collect(active);
  return from_total_order_key(key_at(keys, static_cast<std::size_t>(k - w.excluded_left())));
}

}  // namespace

double internal::select_pairwise_difference(std::span<const double> sorted, std::uint64_t k,
                                            const PairSelectLimits& limits) {
  const std::uint64_t n = sorted.size();
  return select_in_sorted_matrix(Differences{sorted}, sorted.size(), n * (n - 1) / 2, k, limits);
}

double internal::select_walsh_average(std::span<const double> sorted, std::uint64_t k,
                                      const PairSelectLimits& limits) {
  const std::uint64_t n = sorted.size();
  return select_in_sorted_matrix(WalshAverages{sorted}, sorted.size(), n * (n + 1) / 2, k, limits);
}

double select_pairwise_difference(std::span<const double> sorted, std::uint64_t k) {
  return internal::select_pairwise_difference(sorted, k, internal::PairSelectLimits{});
}

double select_walsh_average(std::span<const double> sorted, std::uint64_t k) {
  return internal::select_walsh_average(sorted, k, internal::PairSelectLimits{});
}

}  // namespace morlith_core
