#include "morlith_core/order.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morlith_core/fatal.hpp"
#include "morlith_core/midpoint.hpp"
#include "selection.hpp"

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

// Rough costs per key, in the interrupt's units: reading a key into the
// histograms, scattering it to its bucket, scanning it for the runs below.
constexpr std::uint64_t kHistogramWork = 2;
constexpr std::uint64_t kScatterWork = 8;
constexpr std::uint64_t kScanWork = 4;

// Least-significant-digit radix sort of the keys on the digits [first, last);
// all their histograms come from one read, and a digit shared by every key
// costs no pass. Stable, so a sort on the higher digits after one on the
// lower ones orders by both. False when the interrupt asked to stop.
bool radix_passes(std::span<std::uint64_t> keys, std::span<std::uint64_t> scratch, int first, int last,
                  Interrupt interrupt) {
  if (last - first > kPassesAtOnce) fatal("radix_passes: too many digits");
  std::array<std::array<std::size_t, kBuckets>, kPassesAtOnce> counts{};
  // Plain loops over the blocks, not in_blocks: the counts stay a local array
  // that the compiler sees no store of a key reach.
  const std::size_t n = keys.size();
  for (std::size_t begin = 0; begin < n; begin += kBlock) {
    const std::size_t end = std::min(n, begin + kBlock);
    if (interrupt.requested(kHistogramWork * static_cast<std::uint64_t>(last - first) * (end - begin))) return false;
    for (std::size_t i = begin; i < end; ++i) {
      for (int d = first; d < last; ++d) ++counts[d - first][digit(keys[i], d)];
    }
  }
  for (int d = first; d < last; ++d) {
    auto& count = counts[d - first];
    if (count[digit(keys.front(), d)] == n) continue;
    std::size_t offset = 0;
    for (std::size_t& c : count) offset += std::exchange(c, offset);
    for (std::size_t begin = 0; begin < n; begin += kBlock) {
      const std::size_t end = std::min(n, begin + kBlock);
      if (interrupt.requested(kScatterWork * (end - begin))) return false;
      for (std::size_t i = begin; i < end; ++i) scratch[count[digit(keys[i], d)]++] = keys[i];
    }
    if (!copy_in_blocks<std::uint64_t>(scratch.first(n), keys, interrupt)) return false;
  }
  return true;
}

// The top three digits (sign, exponent and the leading 21 bits of the
// fraction) tell almost every pair of keys apart, so the keys are sorted on
// those first and only the runs that share them are sorted on the rest: short
// runs by comparison, long ones (data within a narrow band of one binade) by
// the lower digits' passes.
constexpr int kHighDigits = 3;
constexpr std::size_t kShortRun = 64;

bool radix_sort(std::vector<std::uint64_t>& keys, Interrupt interrupt) {
  std::vector<std::uint64_t> scratch;
  if (!grow_in_blocks(scratch, keys.size(), std::uint64_t{0}, interrupt)) return false;
  if (!radix_passes(keys, scratch, kDigits - kHighDigits, kDigits, interrupt)) return false;
  constexpr int kLowBits = (kDigits - kHighDigits) * kDigitBits;
  // The runs are charged a block of keys at a time, as the passes are.
  std::size_t charged = 0;
  for (std::size_t start = 0; start < keys.size();) {
    if (start - charged >= kBlock) {
      if (interrupt.requested(kScanWork * (start - charged))) return false;
      charged = start;
    }
    const std::uint64_t high = keys[start] >> kLowBits;
    std::size_t end = start + 1;
    while (end < keys.size() && keys[end] >> kLowBits == high) ++end;
    const std::span<std::uint64_t> run(keys.data() + start, end - start);
    if (run.size() > kShortRun) {
      if (!radix_passes(run, scratch, 0, kDigits - kHighDigits, interrupt)) return false;
    } else if (run.size() > 1) {
      std::sort(run.begin(), run.end());
    }
    start = end;
  }
  return true;
}

// A selection reads each double's key where it compares.
constexpr auto key_of = [](double x) { return total_order_key(x); };

// A default interrupt never asks to stop.
double completed(const Result<double>& result) {
  if (!result) fatal("an uninterruptible selection was interrupted");
  return *result;
}

}  // namespace

bool total_less(double a, double b) { return before(a, b); }

double select_nth(std::span<double> values, std::size_t k) { return completed(select_nth(values, k, Interrupt{})); }

Result<double> select_nth(std::span<double> values, std::size_t k, Interrupt interrupt) {
  if (k >= values.size()) fatal("select_nth: index out of range");
  if (!internal::select_by_key(values, k, key_of, interrupt)) return RobustError::interrupted();
  return values[k];
}

double median_in_place(std::span<double> values) { return completed(median_in_place(values, Interrupt{})); }

Result<double> median_in_place(std::span<double> values, Interrupt interrupt) {
  const std::size_t n = values.size();
  if (n == 0) fatal("median of an empty sample");
  const Result<double> upper = select_nth(values, n / 2, interrupt);
  if (!upper || n % 2 == 1) return upper;
  // After the selection everything before n/2 is <= upper; the lower middle
  // element is the largest of them.
  std::uint64_t lower = 0;
  const bool found = in_blocks(n / 2, 1, interrupt, [&](std::size_t begin, std::size_t end) {
    std::uint64_t largest = lower;
    for (std::size_t i = begin; i < end; ++i) largest = std::max(largest, total_order_key(values[i]));
    lower = largest;
  });
  if (!found) return RobustError::interrupted();
  return midpoint(from_total_order_key(lower), *upper);
}

void sort_total_order(std::span<double> values) {
  if (!sort_total_order(values, Interrupt{})) fatal("an uninterruptible sort was interrupted");
}

bool sort_total_order(std::span<double> values, Interrupt interrupt) {
  if (values.size() < kRadixThreshold) {
    std::sort(values.begin(), values.end(), before);
    return true;
  }
  std::vector<std::uint64_t> keys;
  keys.reserve(values.size());
  const auto to_keys = [&](std::size_t begin, std::size_t end) {
    keys.resize(end);
    std::transform(values.begin() + static_cast<std::ptrdiff_t>(begin), values.begin() + static_cast<std::ptrdiff_t>(end),
                   keys.begin() + static_cast<std::ptrdiff_t>(begin), total_order_key);
  };
  const auto from_keys = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) values[i] = from_total_order_key(keys[i]);
  };
  return in_blocks(values.size(), kFreshWork, interrupt, to_keys) && radix_sort(keys, interrupt) &&
         in_blocks(values.size(), 1, interrupt, from_keys);
}

}  // namespace morlith_core
