#include "morlith/regression/h_smallest.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <utility>

#include "morlith_core/fatal.hpp"

namespace morlith::regression::lts {

namespace {

// Clearing the sign bit is |x| for every double, NaNs included, and the
// unsigned order of a non-negative double's bits is IEEE total order: +0 <
// subnormals < normals < +∞ < NaNs by payload.
constexpr std::uint64_t kMagnitudeMask = ~(std::uint64_t{1} << 63);

// Buckets of the counting passes: 2^11 counters stay in the first-level cache.
constexpr int kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr std::uint64_t kDigitMask = kBuckets - 1;

std::size_t digit(std::uint64_t key, int shift) { return static_cast<std::size_t>((key >> shift) & kDigitMask); }

struct Threshold {
  std::uint64_t key;          // the key of rank `rank` among all keys
  std::uint64_t equal_taken;  // how many keys equal to it rank at or below `rank`
  std::uint64_t lowest;       // the smallest key
};

// The key of a rank: one bucketing pass over the keys' own range (2^11
// buckets of equal width between the smallest and the largest key), then a
// selection among the keys that share the wanted bucket, as a rule a few per
// cent of them. Keys equal to the result all fall into that bucket.
// `candidates` is working memory; rank < keys.size().
Threshold key_of_rank(const std::vector<std::uint64_t>& keys, std::uint64_t rank,
                      std::vector<std::uint64_t>& candidates) {
  // Plain minimum and maximum (not minmax_element) so that the loop vectorises.
  std::uint64_t lowest = keys.front();
  std::uint64_t highest = keys.front();
  for (const std::uint64_t key : keys) {
    lowest = std::min(lowest, key);
    highest = std::max(highest, key);
  }
  const auto width = static_cast<int>(std::bit_width(highest - lowest));
  const int shift = width > kDigitBits ? width - kDigitBits : 0;
  std::array<std::uint64_t, kBuckets> counts{};
  for (const std::uint64_t key : keys) ++counts[static_cast<std::size_t>((key - lowest) >> shift)];
  std::size_t bucket = 0;
  while (rank >= counts[bucket]) rank -= counts[bucket++];
  candidates.clear();
  for (const std::uint64_t key : keys) {
    if (static_cast<std::size_t>((key - lowest) >> shift) == bucket) candidates.push_back(key);
  }
  const auto nth = candidates.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(candidates.begin(), nth, candidates.end());
  const std::uint64_t key = *nth;
  // Everything before nth is at most key; those equal to it rank before it.
  const auto below = static_cast<std::uint64_t>(std::count_if(candidates.begin(), nth, [key](std::uint64_t k) { return k < key; }));
  return Threshold{key, rank + 1 - below, lowest};
}

// The kept rows are sorted by a packed word: 22 bits that order their keys
// above a 32-bit row index. The upper part is the key's offset from the
// smallest key, shifted right so that the largest kept offset just fits: an
// order-preserving map that spreads the kept keys over the whole range of
// the counting passes. Sorting the words stably by their upper part, from
// index order, orders the rows by (upper part, index); each run of rows with
// equal upper parts is then sorted by (full key, index). Such runs are short
// (their keys agree to about one part in four million of the kept range), so
// the work is two counting passes over h words and a few tiny sorts, and the
// order is exact.
constexpr int kIndexBits = 32;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
constexpr int kWordDigits = 2;  // the sort key: 2 × 11 bits above the index
constexpr int kSortBits = kWordDigits * kDigitBits;

struct Packing {
  std::uint64_t base;  // the smallest key
  int shift;           // of the offset from it

  Packing(std::uint64_t lowest, std::uint64_t highest)
      : base(lowest), shift(std::max(static_cast<int>(std::bit_width(highest - lowest)) - kSortBits, 0)) {}

  std::uint64_t operator()(std::uint64_t key, std::size_t index) const {
    return (((key - base) >> shift) << kIndexBits) | static_cast<std::uint64_t>(index);
  }
};

void sort_packed(std::vector<std::uint64_t>& words, std::vector<std::uint64_t>& scratch,
                 std::vector<std::size_t>& counts) {
  counts.assign(kWordDigits * kBuckets, 0);
  for (const std::uint64_t word : words) {
    for (int d = 0; d < kWordDigits; ++d) {
      ++counts[static_cast<std::size_t>(d) * kBuckets + digit(word, kIndexBits + d * kDigitBits)];
    }
  }
  scratch.resize(words.size());
  for (int d = 0; d < kWordDigits; ++d) {
    const auto count = std::span(counts).subspan(static_cast<std::size_t>(d) * kBuckets, kBuckets);
    if (std::find(count.begin(), count.end(), words.size()) != count.end()) continue;  // one bucket holds all
    std::size_t start = 0;
    for (auto& c : count) start += std::exchange(c, start);
    for (const std::uint64_t word : words) scratch[count[digit(word, kIndexBits + d * kDigitBits)]++] = word;
    words.swap(scratch);
  }
}

void order_runs(std::vector<std::uint64_t>& words, const std::vector<std::uint64_t>& keys) {
  const auto before = [&keys](std::uint64_t a, std::uint64_t b) {
    const std::uint64_t key_a = keys[static_cast<std::size_t>(a & kIndexMask)];
    const std::uint64_t key_b = keys[static_cast<std::size_t>(b & kIndexMask)];
    return key_a < key_b || (key_a == key_b && (a & kIndexMask) < (b & kIndexMask));
  };
  const auto top = [](std::uint64_t word) { return word >> kIndexBits; };
  for (std::size_t start = 0; start < words.size();) {
    std::size_t end = start + 1;
    while (end < words.size() && top(words[end]) == top(words[start])) ++end;
    if (end - start > 1) {
      std::sort(words.begin() + static_cast<std::ptrdiff_t>(start), words.begin() + static_cast<std::ptrdiff_t>(end),
                before);
    }
    start = end;
  }
}

}  // namespace

const std::vector<std::uint64_t>& HSmallestAbs::select(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h) {
  const auto n = static_cast<std::size_t>(r.size());
  const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(h, n));
  // A row index must fit the low half of a packed word.
  if (n > kIndexMask) morlith_core::fatal("h_smallest_abs: more than 2^32 - 1 rows");
  selected_.clear();
  if (kept == 0) return selected_;
  keys_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys_[i] = std::bit_cast<std::uint64_t>(r[static_cast<Eigen::Index>(i)]) & kMagnitudeMask;
  }
  const Threshold threshold = key_of_rank(keys_, kept - 1, candidates_);
  // In index order: every key below the threshold, and the first ones equal
  // to it (ties go to the lower row). Written without a branch on the
  // comparison, which goes either way at random.
  const Packing pack(threshold.lowest, threshold.key);
  words_.resize(n);
  std::size_t taken = 0;
  std::uint64_t equal_left = threshold.equal_taken;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = keys_[i];
    bool take = key < threshold.key;
    if (key == threshold.key) {
      take = equal_left > 0;
      equal_left -= take ? 1 : 0;
    }
    words_[taken] = pack(key, i);
    taken += take ? 1 : 0;
  }
  words_.resize(taken);
  sort_packed(words_, scratch_, digit_counts_);
  order_runs(words_, keys_);
  selected_.reserve(kept);
  for (const std::uint64_t word : words_) selected_.push_back(word & kIndexMask);
  return selected_;
}

std::vector<std::uint64_t> h_smallest_abs(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h) {
  HSmallestAbs selection;
  return selection.select(r, h);
}

}  // namespace morlith::regression::lts
