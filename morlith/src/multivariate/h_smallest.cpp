#include "morlith/multivariate/h_smallest.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace morlith::multivariate::mcd {

namespace {

// An integer whose signed order is IEEE total order: negative doubles have
// their magnitude bits flipped. Equal keys are equal bit patterns, so ties
// under total order are exactly ties of keys.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

namespace internal {

void h_smallest_into(std::span<const double> d, std::uint64_t h, std::vector<std::int64_t>& keys,
                     std::vector<std::uint64_t>& out) {
  const std::size_t n = d.size();
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(h, n));
  out.resize(k);
  if (k == n) {
    std::iota(out.begin(), out.end(), std::uint64_t{0});
    return;
  }
  if (k == 0) return;
  keys.resize(n);
  std::transform(d.begin(), d.end(), keys.begin(), total_order_key);
  const auto kth = keys.begin() + static_cast<std::ptrdiff_t>(k - 1);
  std::nth_element(keys.begin(), kth, keys.end());
  const std::int64_t threshold = *kth;
  // Everything before the k-th position is <= threshold; the rows equal to
  // it that a stable sort keeps are the lowest `ties` of them.
  const auto below = std::count_if(keys.begin(), kth, [threshold](std::int64_t key) { return key < threshold; });
  std::size_t ties = k - static_cast<std::size_t>(below);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < n && taken < k; ++i) {
    const std::int64_t key = total_order_key(d[i]);
    if (key < threshold || (key == threshold && ties > 0)) {
      if (key == threshold) --ties;
      out[taken++] = i;
    }
  }
}

}  // namespace internal

std::vector<std::uint64_t> h_smallest(std::span<const double> d, std::uint64_t h) {
  std::vector<std::int64_t> keys;
  std::vector<std::uint64_t> out;
  internal::h_smallest_into(d, h, keys, out);
  return out;
}

}  // namespace morlith::multivariate::mcd
