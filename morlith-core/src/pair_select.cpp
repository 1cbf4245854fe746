#include "morlith_core/pair_select.hpp"

#include <algorithm>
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

template <class Matrix>
double select_in_sorted_matrix(const Matrix& m, std::size_t n, std::uint64_t total, std::uint64_t k) {
  if (k >= total) fatal("pairwise selection: index out of range");
  // Row i's candidates are the columns [left[i], right[i]); everything left of
  // them is below the answer and everything right of them above it.
  std::vector<std::size_t> left(n);
  std::vector<std::size_t> right(n, n);
  std::vector<std::size_t> bound(n);
  for (std::size_t i = 0; i < n; ++i) left[i] = std::min(m.start(i), n);
  std::uint64_t active = total;
  std::uint64_t excluded_left = 0;
  std::vector<Candidate> middles;
  middles.reserve(n);
  while (active > n) {
    middles.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (left[i] >= right[i]) continue;
      const std::size_t width = right[i] - left[i];
      middles.push_back({total_order_key(m.at(i, left[i] + (width - 1) / 2)), width});
    }
    const std::uint64_t trial = weighted_median(middles, active);
    if (k < count_below(m, n, trial, false, bound)) {
      right.swap(bound);
    } else {
      if (k < count_below(m, n, trial, true, bound)) return from_total_order_key(trial);
      left.swap(bound);
    }
    active = 0;
    excluded_left = 0;
    for (std::size_t i = 0; i < n; ++i) {
      active += right[i] - left[i];
      excluded_left += left[i] - std::min(m.start(i), n);
    }
  }
  std::vector<std::uint64_t> keys;
  keys.reserve(active);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = left[i]; j < right[i]; ++j) keys.push_back(total_order_key(m.at(i, j)));
  }
  const auto nth = keys.begin() + static_cast<std::ptrdiff_t>(k - excluded_left);
  std::nth_element(keys.begin(), nth, keys.end());
  return from_total_order_key(*nth);
}

}  // namespace

double select_pairwise_difference(std::span<const double> sorted, std::uint64_t k) {
  const std::uint64_t n = sorted.size();
  return select_in_sorted_matrix(Differences{sorted}, sorted.size(), n * (n - 1) / 2, k);
}

double select_walsh_average(std::span<const double> sorted, std::uint64_t k) {
  const std::uint64_t n = sorted.size();
  return select_in_sorted_matrix(WalshAverages{sorted}, sorted.size(), n * (n + 1) / 2, k);
}

}  // namespace morlith_core
