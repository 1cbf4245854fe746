#include "morlith_core/order.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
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

constexpr int kPassesAtOnce = 3;

// Least-significant-digit radix sort of the keys on the digits [first, last);
// all their histograms come from one read, and a digit shared by every key
// costs no pass. Stable, so a sort on the higher digits after one on the
// lower ones orders by both.
void radix_passes(std::span<std::uint64_t> keys, std::span<std::uint64_t> scratch, int first, int last) {
  if (last - first > kPassesAtOnce) fatal("radix_passes: too many digits");
  std::array<std::array<std::size_t, kBuckets>, kPassesAtOnce> counts{};
  for (const std::uint64_t key : keys) {
    for (int d = first; d < last; ++d) ++counts[d - first][digit(key, d)];
  }
  for (int d = first; d < last; ++d) {
    auto& count = counts[d - first];
    if (count[digit(keys.front(), d)] == keys.size()) continue;
    std::size_t offset = 0;
    for (std::size_t& c : count) offset += std::exchange(c, offset);
    for (const std::uint64_t key : keys) scratch[count[digit(key, d)]++] = key;
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(keys.size()), keys.begin());
  }
}

// The top three digits (sign, exponent and the leading 21 bits of the
// fraction) tell almost every pair of keys apart, so the keys are sorted on
// those first and only the runs that share them are sorted on the rest: short
// runs by comparison, long ones (data within a narrow band of one binade) by
// the lower digits' passes.
constexpr int kHighDigits = 3;
constexpr std::size_t kShortRun = 64;

void radix_sort(std::vector<std::uint64_t>& keys) {
  std::vector<std::uint64_t> scratch(keys.size());
  radix_passes(keys, scratch, kDigits - kHighDigits, kDigits);
  constexpr int kLowBits = (kDigits - kHighDigits) * kDigitBits;
  for (std::size_t start = 0; start < keys.size();) {
    const std::uint64_t high = keys[start] >> kLowBits;
    std::size_t end = start + 1;
    while (end < keys.size() && keys[end] >> kLowBits == high) ++end;
    const std::span<std::uint64_t> run(keys.data() + start, end - start);
    if (run.size() > kShortRun) {
      radix_passes(run, scratch, 0, kDigits - kHighDigits);
    } else if (run.size() > 1) {
      std::sort(run.begin(), run.end());
    }
    start = end;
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
