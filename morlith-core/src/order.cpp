#include "morlith_core/order.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "morlith_core/fatal.hpp"

namespace morlith_core {
namespace {

// The comparator handed to the standard algorithms: a lambda in this file, so
// that the selections inline it instead of calling through a function pointer.
constexpr auto before = [](double a, double b) { return total_order_key(a) < total_order_key(b); };

// Below this size a comparison sort beats the radix passes' fixed cost.
constexpr std::size_t kRadixThreshold = 256;

constexpr int kDigitBits = 11;
constexpr int kDigits = (64 + kDigitBits - 1) / kDigitBits;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

std::size_t digit(std::uint64_t key, int d) { return static_cast<std::size_t>(key >> (d * kDigitBits)) & (kBuckets - 1); }

// Least-significant-digit radix sort of the keys; all digit histograms come
// from one read, and a digit shared by every key costs no pass.
void radix_sort(std::vector<std::uint64_t>& keys) {
  std::vector<std::array<std::size_t, kBuckets>> counts(kDigits);
  for (auto& c : counts) c.fill(0);
  for (const std::uint64_t key : keys) {
    for (int d = 0; d < kDigits; ++d) ++counts[d][digit(key, d)];
  }
  std::vector<std::uint64_t> scratch(keys.size());
  for (int d = 0; d < kDigits; ++d) {
    auto& count = counts[d];
    if (count[digit(keys.front(), d)] == keys.size()) continue;
    std::size_t offset = 0;
    for (std::size_t& c : count) offset += std::exchange(c, offset);
    for (const std::uint64_t key : keys) scratch[count[digit(key, d)]++] = key;
    keys.swap(scratch);
  }
}

}  // namespace

bool total_less(double a, double b) { return before(a, b); }

double select_nth(std::span<double> values, std::size_t k) {
  if (k >= values.size()) fatal("select_nth: index out of range");
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(values.begin(), nth, values.end(), before);
  return *nth;
}

double median_in_place(std::span<double> values) {
  const std::size_t n = values.size();
  if (n == 0) fatal("median of an empty sample");
  const double upper = select_nth(values, n / 2);
  if (n % 2 == 1) return upper;
  // After the selection everything before n/2 is <= upper; the lower middle
  // element is the largest of them.
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2), before);
  return (lower + upper) * 0.5;
}

void sort_total_order(std::span<double> values) {
  if (values.size() < kRadixThreshold) {
    std::sort(values.begin(), values.end(), before);
    return;
  }
  std::vector<std::uint64_t> keys(values.size());
  std::transform(values.begin(), values.end(), keys.begin(), total_order_key);
  radix_sort(keys);
  std::transform(keys.begin(), keys.end(), values.begin(), from_total_order_key);
}

}  // namespace morlith_core
