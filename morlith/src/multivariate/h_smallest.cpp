#include "morlith/multivariate/h_smallest.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "morlith_core/order.hpp"

namespace morlith::multivariate::mcd {

namespace internal {

namespace {

constexpr int kBucketShift = 48;  // buckets by the top 16 bits of a key
constexpr std::size_t kBuckets = std::size_t{1} << (64 - kBucketShift);

}  // namespace

std::span<std::uint64_t> Selector::keys(std::size_t n) {
  keys_.resize(n);
  return keys_;
}

void Selector::select(std::uint64_t h, std::vector<std::uint64_t>& out) {
  const std::size_t n = keys_.size();
  const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(h, n));
  out.resize(k);
  if (k == n) {
    std::iota(out.begin(), out.end(), std::uint64_t{0});
    return;
  }
  if (k == 0) return;

  // The bucket of the k-th smallest key and how many keys lie below it.
  histogram_.resize(kBuckets);
  std::size_t lowest = kBuckets;
  std::size_t highest = 0;
  for (const std::uint64_t key : keys_) {
    const auto b = static_cast<std::size_t>(key >> kBucketShift);
    ++histogram_[b];
    lowest = std::min(lowest, b);
    highest = std::max(highest, b);
  }
  std::size_t below = 0;
  std::size_t cut = lowest;
  while (below + histogram_[cut] < k) below += histogram_[cut++];
  std::fill(histogram_.begin() + static_cast<std::ptrdiff_t>(lowest),
            histogram_.begin() + static_cast<std::ptrdiff_t>(highest) + 1, 0u);

  // The k-th smallest key itself, from the keys of that bucket.
  bucket_.clear();
  for (const std::uint64_t key : keys_) {
    if ((key >> kBucketShift) == cut) bucket_.push_back(key);
  }
  const std::size_t rank = k - below - 1;
  const auto nth = bucket_.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(bucket_.begin(), nth, bucket_.end());
  const std::uint64_t threshold = *nth;
  // Of the keys equal to the threshold, a stable sort keeps the lowest rows.
  std::size_t ties = rank + 1 - static_cast<std::size_t>(std::count_if(
                                    bucket_.begin(), nth, [threshold](std::uint64_t key) { return key < threshold; }));

  // Branch-free: the test of every row is a coin toss for the predictor.
  // Each row is written at the next free place and kept by advancing it;
  // one spare place takes the writes after the last kept row.
  out.resize(k + 1);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = keys_[i];
    const bool tie = key == threshold && ties > 0;
    out[taken] = i;
    taken += static_cast<std::size_t>((key < threshold) | tie);
    ties -= static_cast<std::size_t>(tie);
  }
  out.resize(k);
}

}  // namespace internal

std::vector<std::uint64_t> h_smallest(std::span<const double> d, std::uint64_t h) {
  internal::Selector selector;
  const std::span<std::uint64_t> keys = selector.keys(d.size());
  std::transform(d.begin(), d.end(), keys.begin(), morlith_core::total_order_key);
  std::vector<std::uint64_t> out;
  selector.select(h, out);
  return out;
}

}  // namespace morlith::multivariate::mcd
