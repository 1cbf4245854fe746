#include "morlith/regression/theil_sen.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "morlith_core/fatal.hpp"
#include "morlith_core/midpoint.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/power_of_two.hpp"
#include "util/wide_double.hpp"

namespace morlith::regression {
namespace {

using morlith_core::from_total_order_key;
using morlith_core::Interrupt;
using morlith_core::RobustError;
using morlith_core::total_order_key;

using internal::SlopeSearchLimits;
using util::internal::WideDouble;

constexpr std::uint64_t kNoKey = std::numeric_limits<std::uint64_t>::max();

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double value) { return std::isfinite(value); });
}

// Whether some difference of two values overflows: rounding is monotone, so
// the difference of the extremes tells.
bool differences_overflow(std::span<const double> v) {
  const auto [low, high] = std::minmax_element(v.begin(), v.end());
  return std::isinf(*high - *low);
}

// A difference of finite values overflows only when both are at least this
// in magnitude (midpoint.hpp); halving them is then exact.
constexpr double kMayOverflow = 0x1p970;

// `a` where `pick`, else `b`, on the bits: unlike a conditional, it leaves
// a loop of wide slopes free to vectorise.
inline double select(bool pick, double a, double b) {
  const std::uint64_t mask = -static_cast<std::uint64_t>(pick);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// The slope of a pair of finite points as the definition forms it, with an
// exponent that has room for the differences: the plain quotient wherever
// both are finite, else the quotient of the halved differences, with the
// same one rounding. A finite difference halved rounds only when it is
// subnormal, and the slope is then zero or beyond the range either way,
// with the same sign.
inline double wide_slope(double xi, double yi, double xj, double yj) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  const double dx = xj - xi;
  const double dy = yj - yi;
  const bool dx_finite = std::abs(dx) <= kLargest;
  const bool dy_finite = std::abs(dy) <= kLargest;
  const bool plain = dx_finite & dy_finite;
  const double rise = select(plain, dy, select(dy_finite, dy * 0.5, yj * 0.5 - yi * 0.5));
  const double run = select(plain, dx, select(dx_finite, dx * 0.5, xj * 0.5 - xi * 0.5));
  return rise / run;
}

// The points, and how their slopes are formed: as the definition writes them
// or, for finite data where some difference overflows, by wide_slope. A
// slope means nothing when x[j] − x[i] is zero: callers skip those pairs
// first.
struct Points {
  std::span<const double> x;
  std::span<const double> y;
  bool finite;  // every value finite
  bool wide;    // finite, and some difference overflows

  Points(std::span<const double> x_values, std::span<const double> y_values)
      : x(x_values),
        y(y_values),
        finite(all_finite(x) && all_finite(y)),
        wide(finite && (differences_overflow(x) || differences_overflow(y))) {}

  double slope(std::size_t i, std::size_t j) const {
    return wide ? wide_slope(x[i], y[i], x[j], y[j]) : (y[j] - y[i]) / (x[j] - x[i]);
  }

  // Whether a difference in a pair with point i may overflow; the pairs of
  // the other points take the plain quotient.
  bool wide_row(std::size_t i) const {
    return wide && (std::abs(x[i]) >= kMayOverflow || std::abs(y[i]) >= kMayOverflow);
  }
};

// Number of pairs i < j whose x differ, n(n − 1)/2 less the pairs of equal
// finite x (an infinity minus itself is NaN, which counts as a difference).
std::uint64_t slope_count(std::span<const double> x) {
  const std::uint64_t n = x.size();
  if (n > (std::uint64_t{1} << 32)) throw std::bad_alloc();  // the pair count would overflow
  std::vector<double> finite;
  for (const double v : x) {
    if (std::isfinite(v)) finite.push_back(v == 0.0 ? 0.0 : v);  // −0 and +0 are equal
  }
  morlith_core::sort_total_order(finite);
  std::uint64_t tied = 0;
  for (std::size_t a = 0; a < finite.size();) {
    std::size_t b = a;
    while (b < finite.size() && finite[b] == finite[a]) ++b;
    const std::uint64_t run = b - a;
    tied += run * (run - 1) / 2;
    a = b;
  }
  return n * (n - 1) / 2 - tied;
}

// Keeps every stride-th key offered; when full, drops every other key kept
// and doubles the stride. With stride 1 it holds every key offered.
class ThinningSample {
 public:
  explicit ThinningSample(std::uint64_t limit) : limit_(limit) {}

  void offer(std::uint64_t key) {
    if (++skipped_ < stride_) return;
    skipped_ = 0;
    keys_.push_back(key);
    if (keys_.size() <= limit_) return;
    for (std::size_t a = 0; 2 * a < keys_.size(); ++a) keys_[a] = keys_[2 * a];
    keys_.resize((keys_.size() + 1) / 2);
    stride_ *= 2;
  }

  bool complete() const { return stride_ == 1; }
  std::vector<std::uint64_t>& keys() { return keys_; }

 private:
  std::uint64_t limit_;
  std::uint64_t stride_ = 1;
  std::uint64_t skipped_ = 0;
  std::vector<std::uint64_t> keys_;
};

// A counting pass's bounds: the bracket [low, high] (keys, total order) and
// the window [window_low, window_high] that holds it. Slopes in the window are
// looked at one by one (the bracket's are kept, the others sampled); the rest
// are only counted, in a loop without branches, as below the window or not.
struct Bracket {
  std::uint64_t window_low;
  std::uint64_t window_high;
  std::uint64_t low;
  std::uint64_t high;
};

struct PassResult {
  std::uint64_t below = 0;  // slopes under bracket.low
  std::uint64_t inside = 0;
  explicit PassResult(const SlopeSearchLimits& limits)
      : in_bracket(limits.listed), outside(limits.outside_sample) {}
  ThinningSample in_bracket;
  ThinningSample outside;
};

// The two block counts below are the whole cost of a pass. Where the compiler
// can, they are also built for AVX2 and the processor picks the build at load
// time; subtraction, division and integer operations give the same bits in
// every build, so only the speed changes.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define MORLITH_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MORLITH_VECTOR_CLONES
#endif

// Pairs (i, j) are taken in blocks of this many j.
constexpr std::size_t kBlock = 64;

// Looks again at a block that has a slope in the window, from the slopes the
// count stored: the bracket's slopes are kept, the window's others sampled,
// and those under the bracket counted.
void look_at_window(const double* x, double xi, const double* slopes, std::size_t count, const Bracket& b,
                    PassResult& out) {
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint64_t key = total_order_key(slopes[t]);
    if (key - b.window_low > b.window_high - b.window_low || x[t] - xi == 0.0) continue;
    if (key < b.low) {
      ++out.below;
      out.outside.offer(key);
    } else if (key <= b.high) {
      ++out.inside;
      out.in_bracket.offer(key);
    } else {
      out.outside.offer(key);
    }
  }
}

// Counts a block's slopes under the window and in it, and stores them,
// comparing total-order keys; with kWide, each slope by wide_slope.
struct BlockCount {
  std::uint64_t below;
  std::uint64_t within;
};

template <bool kWide>
MORLITH_VECTOR_CLONES BlockCount count_block_by_key(const double* x, const double* y, double xi, double yi,
                                                    std::size_t count, const Bracket& b, double* slopes) {
  const std::uint64_t width = b.window_high - b.window_low;
  std::uint64_t below = 0;
  std::uint64_t within = 0;
  for (std::size_t t = 0; t < count; ++t) {
    const double dx = x[t] - xi;
    const double slope = kWide ? wide_slope(xi, yi, x[t], y[t]) : (y[t] - yi) / dx;
    const std::uint64_t key = total_order_key(slope);
    const std::uint64_t counted = dx != 0.0 ? 1 : 0;
    slopes[t] = slope;
    below += counted & static_cast<std::uint64_t>(key < b.window_low);
    within += counted & static_cast<std::uint64_t>(key - b.window_low <= width);
  }
  return {below, within};
}

// The same by comparing the slopes as numbers with the window's ends, which
// vectorises. It agrees with the key order when no slope is a NaN (all data
// finite) and neither end is a NaN or a zero (where −0 and +0 would tie).
MORLITH_VECTOR_CLONES BlockCount count_block_by_value(const double* x, const double* y, double xi, double yi,
                                                      std::size_t count, double low, double high, double* slopes) {
  std::uint64_t below = 0;
  std::uint64_t within = 0;
  for (std::size_t t = 0; t < count; ++t) {
    const double dx = x[t] - xi;
    const double slope = (y[t] - yi) / dx;
    const std::uint64_t counted = dx != 0.0 ? 1 : 0;
    slopes[t] = slope;
    below += counted & static_cast<std::uint64_t>(slope < low);
    within += counted & static_cast<std::uint64_t>(slope >= low) & static_cast<std::uint64_t>(slope <= high);
  }
  return {below, within};
}

// Pairs are visited in tiles of kTileRows rows i against kTileColumns columns
// j, so that a tile's x[j] and y[j] stay in the first-level cache while its
// rows pass over them; the counts do not depend on the order of visits.
constexpr std::size_t kTileRows = 16;
constexpr std::size_t kTileColumns = 512;

// One pass over all pairs: the exact quadratic count, in O(1) extra memory
// beyond the two samples. The slopes of a block are formed and counted
// against the window without branches; only a block with a slope in the
// window is looked at again.
bool count_pass(const Points& points, const Bracket& b, PassResult& out, Interrupt interrupt) {
  const std::span<const double> x = points.x;
  const std::span<const double> y = points.y;
  const std::size_t n = x.size();
  const double low = from_total_order_key(b.window_low);
  const double high = from_total_order_key(b.window_high);
  const bool by_value = points.finite && !std::isnan(low) && !std::isnan(high) && low != 0.0 && high != 0.0;
  const bool single_key = b.window_low == b.window_high;
  double slopes[kBlock];
  const auto count_block = [&](std::size_t i, std::size_t j0, std::size_t count) {
    const BlockCount block =
        points.wide_row(i) ? count_block_by_key<true>(&x[j0], &y[j0], x[i], y[i], count, b, slopes)
        : by_value         ? count_block_by_value(&x[j0], &y[j0], x[i], y[i], count, low, high, slopes)
                           : count_block_by_key<false>(&x[j0], &y[j0], x[i], y[i], count, b, slopes);
    out.below += block.below;
    if (block.within == 0) return;
    // A window of one key is the bracket itself, and its slopes need only be
    // counted: they are all that one value.
    if (single_key) {
      out.inside += block.within;
    } else {
      look_at_window(&x[j0], x[i], slopes, count, b, out);
    }
  };
  for (std::size_t first_row = 0; first_row + 1 < n; first_row += kTileRows) {
    const std::size_t end_row = std::min(first_row + kTileRows, n - 1);
    // About six operations a pair: two differences, a quotient, the key and
    // the comparisons.
    if (interrupt.requested(6 * (end_row - first_row) * (n - first_row))) return false;
    for (std::size_t first_column = first_row + 1; first_column < n; first_column += kTileColumns) {
      const std::size_t end_column = std::min(first_column + kTileColumns, n);
      for (std::size_t i = first_row; i < end_row; ++i) {
        for (std::size_t j0 = std::max(first_column, i + 1); j0 < end_column; j0 += kBlock) {
          count_block(i, j0, std::min(kBlock, end_column - j0));
        }
      }
    }
  }
  return true;
}

// The keys next to the bracket's edges: the largest under low, the smallest
// at or over low, the largest at or under high and the smallest over high.
// Needed only when the two middle ranks fall on either side of an edge.
struct Edges {
  std::uint64_t max_below = 0;
  std::uint64_t min_from_low = kNoKey;
  std::uint64_t max_to_high = 0;
  std::uint64_t min_above = kNoKey;
};

bool edge_pass(const Points& points, const Bracket& b, Edges& out, Interrupt interrupt) {
  const std::span<const double> x = points.x;
  const std::size_t n = x.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (interrupt.requested(6 * (n - i))) return false;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (x[j] - x[i] == 0.0) continue;
      const std::uint64_t key = total_order_key(points.slope(i, j));
      if (key < b.low) {
        out.max_below = std::max(out.max_below, key);
      } else {
        out.min_from_low = std::min(out.min_from_low, key);
      }
      if (key <= b.high) {
        out.max_to_high = std::max(out.max_to_high, key);
      } else {
        out.min_above = std::min(out.min_above, key);
      }
    }
  }
  return true;
}

// Uniform random pairs i < j, for placing the first bracket, drawn in
// batches without branches. The generator only steers how fast the search
// narrows, never its result.
class RandomPairs {
 public:
  static constexpr std::size_t kBatch = 256;

  explicit RandomPairs(const Points& points) : points_(points) {}

  // Slope keys of kBatch random pairs; counted[t] is 0 where the draw is no
  // pair (i = j) or the pair's x are equal.
  void draw(std::uint64_t* keys, std::uint64_t* counted) {
    std::size_t first[kBatch];
    std::size_t second[kBatch];
    const std::size_t n = points_.x.size();
    for (std::size_t t = 0; t < kBatch; ++t) {
      const std::size_t a = below(n);
      const std::size_t b = below(n);
      first[t] = std::min(a, b);
      second[t] = std::max(a, b);
    }
    for (std::size_t t = 0; t < kBatch; ++t) {
      const std::size_t i = first[t];
      const std::size_t j = second[t];
      const double dx = points_.x[j] - points_.x[i];
      keys[t] = total_order_key(points_.slope(i, j));
      counted[t] = static_cast<std::uint64_t>(i != j) & static_cast<std::uint64_t>(dx != 0.0);
    }
  }

 private:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Nearly uniform below n, without a division.
  std::size_t below(std::size_t n) {
    const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
    return std::min(static_cast<std::size_t>(unit * static_cast<double>(n)), n - 1);
  }

  const Points& points_;
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::vector<std::uint64_t> random_slopes(RandomPairs& pairs, std::uint64_t wanted) {
  std::vector<std::uint64_t> keys;
  keys.reserve(wanted + RandomPairs::kBatch);
  std::uint64_t batch[RandomPairs::kBatch];
  std::uint64_t counted[RandomPairs::kBatch];
  for (std::uint64_t tries = 0; keys.size() < wanted && tries < 4 * wanted; tries += RandomPairs::kBatch) {
    pairs.draw(batch, counted);
    for (std::size_t t = 0; t < RandomPairs::kBatch; ++t) {
      if (counted[t] != 0) keys.push_back(batch[t]);
    }
  }
  return keys;
}

// The key at index `rank` of a sample, or `fallback` when the rank falls off it.
std::uint64_t sample_key(std::vector<std::uint64_t>& keys, double rank, std::uint64_t fallback) {
  if (keys.empty() || rank < 0.0 || rank >= static_cast<double>(keys.size())) return fallback;
  const auto nth = keys.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(keys.begin(), nth, keys.end());
  return *nth;
}

struct RankedSlopes {
  double first;
  double last;
};

// The key range known to hold both wanted ranks: keys [low, high], with
// `below` slopes under low and `end` slopes at or under high.
struct Range {
  std::uint64_t low;
  std::uint64_t high;
  std::uint64_t below;
  std::uint64_t end;
};

// The next bracket inside the range: all of it once it is small enough to
// list, half of its key interval after a pass that could not narrow it, else
// the sample's order statistics about four standard deviations either side
// of the wanted ranks.
Bracket place_bracket(const Range& r, std::vector<std::uint64_t>& sample, bool halve, std::uint64_t first,
                      std::uint64_t last, const SlopeSearchLimits& limits) {
  Bracket b{r.low, r.high, r.low, r.high};
  if (r.end - r.below <= limits.listed) return b;
  if (halve || sample.empty()) {
    b.high = r.low + (r.high - r.low) / 2;
    return b;
  }
  // While the range is still every key, the window is the bracket alone:
  // sampling everything else would cost as much as the count, and the first
  // random sample serves if the ranks fall outside.
  const bool whole = r.low == 0 && r.high == kNoKey;
  const double size = static_cast<double>(sample.size());
  const double scale = size / static_cast<double>(r.end - r.below);
  const double margin = 2.0 * std::sqrt(size) + 1.0;
  b.low = sample_key(sample, static_cast<double>(first - r.below) * scale - margin, r.low);
  b.high = sample_key(sample, static_cast<double>(last - r.below) * scale + margin, r.high);
  if (whole) {
    b.window_low = b.low;
    b.window_high = b.high;
  }
  return b;
}

// Narrows the first bracket with many more random pairs, keeping only the
// slopes inside it: the ranks' positions among the draws are known to about
// √draws, so the tighter bracket holds some 4/√draws of all slopes, which
// lets one counting pass list it for samples up to about 10⁵ points. Returns
// the first bracket unchanged if the draws would keep too much.
morlith_core::Result<Bracket> refine_bracket(const Bracket& b, RandomPairs& pairs, std::uint64_t count,
                                             std::uint64_t first, std::uint64_t last, const SlopeSearchLimits& limits,
                                             Interrupt interrupt) {
  // At most a 64th of the pairs: a draw costs some twenty pairs of a pass.
  const std::uint64_t wanted = std::min(limits.refining_draws, count / 64);
  const std::uint64_t width = b.high - b.low;
  std::uint64_t draws = 0;
  std::uint64_t below = 0;
  std::vector<std::uint64_t> kept;
  std::uint64_t keys[RandomPairs::kBatch];
  std::uint64_t counted[RandomPairs::kBatch];
  for (std::uint64_t tries = 0; draws < wanted && tries < 4 * wanted; tries += RandomPairs::kBatch) {
    if (interrupt.requested(RandomPairs::kBatch * 20)) return RobustError::interrupted();
    pairs.draw(keys, counted);
    for (std::size_t t = 0; t < RandomPairs::kBatch; ++t) {
      draws += counted[t];
      below += counted[t] & static_cast<std::uint64_t>(keys[t] < b.low);
      if (counted[t] != 0 && keys[t] - b.low <= width) kept.push_back(keys[t]);
    }
    if (kept.size() > limits.listed) return b;
  }
  if (draws == 0) return b;
  const double scale = static_cast<double>(draws) / static_cast<double>(count);
  const double margin = 2.0 * std::sqrt(static_cast<double>(draws)) + 1.0;
  const double low_index = static_cast<double>(first) * scale - static_cast<double>(below) - margin;
  const double high_index = static_cast<double>(last) * scale - static_cast<double>(below) + margin;
  Bracket tight = b;
  tight.low = sample_key(kept, low_index, b.low);
  tight.high = sample_key(kept, high_index, b.high);
  tight.window_low = tight.low;
  tight.window_high = tight.high;
  return tight;
}

// The slopes at ranks `first` and `last` (first <= last <= first + 1, 0-based,
// in total order among `count` slopes), with O(n) memory. Each exact counting
// pass over all pairs either lists a whole bracket that holds both ranks (they
// are then selected there), finds them on either side of a bracket edge (the
// largest key below it and the smallest above it), or narrows the range to
// the part of it that holds them and samples that part for the next bracket.
morlith_core::Result<RankedSlopes> slopes_at_ranks(const Points& points, std::uint64_t count, std::uint64_t first,
                                                   std::uint64_t last, const SlopeSearchLimits& limits,
                                                   Interrupt interrupt) {
  Range r{0, kNoKey, 0, count};
  RandomPairs pairs(points);
  const std::vector<std::uint64_t> first_sample =
      count <= limits.listed ? std::vector<std::uint64_t>{} : random_slopes(pairs, limits.first_sample);
  std::vector<std::uint64_t> sample = first_sample;
  bool halve = false;
  bool refine = count > limits.listed;
  while (r.low != r.high) {
    Bracket b = place_bracket(r, sample, halve, first, last, limits);
    if (refine) {
      const morlith_core::Result<Bracket> tight = refine_bracket(b, pairs, count, first, last, limits, interrupt);
      if (!tight) return tight.error();
      b = *tight;
      refine = false;
    }
    PassResult pass(limits);
    if (!count_pass(points, b, pass, interrupt)) return RobustError::interrupted();
    const std::uint64_t start = pass.below;               // rank of the bracket's first slope
    const std::uint64_t stop = pass.below + pass.inside;  // one past its last
    const auto segment = [&](std::uint64_t rank) { return rank < start ? 0 : rank < stop ? 1 : 2; };
    const int first_segment = segment(first);
    const int last_segment = segment(last);
    if (first_segment != last_segment) {
      // Adjacent ranks on either side of an edge: the keys next to it.
      Edges edges;
      if (!edge_pass(points, b, edges, interrupt)) return RobustError::interrupted();
      const std::uint64_t lower_key = first_segment == 0 ? edges.max_below : edges.max_to_high;
      const std::uint64_t upper_key = last_segment == 1 ? edges.min_from_low : edges.min_above;
      return RankedSlopes{from_total_order_key(lower_key), from_total_order_key(upper_key)};
    }
    if (first_segment == 1 && b.low == b.high) {
      const double value = from_total_order_key(b.low);
      return RankedSlopes{value, value};
    }
    if (first_segment == 1 && pass.in_bracket.complete()) {
      std::vector<std::uint64_t>& keys = pass.in_bracket.keys();
      const std::uint64_t lower_key = sample_key(keys, static_cast<double>(first - start), 0);
      const std::uint64_t upper_key = sample_key(keys, static_cast<double>(last - start), 0);
      return RankedSlopes{from_total_order_key(lower_key), from_total_order_key(upper_key)};
    }
    const Range old = r;
    if (first_segment == 0) {
      r = Range{old.low, b.low - 1, old.below, start};
    } else if (first_segment == 1) {
      r = Range{b.low, b.high, start, stop};
    } else {
      r = Range{b.high + 1, old.high, stop, old.end};
    }
    // The next sample: what the pass kept of the new range, or, when the
    // pass looked only at its bracket and the ranks lie outside it, the
    // first random sample's part of the new range.
    const bool bracket_only = b.window_low == b.low && b.window_high == b.high;
    const std::vector<std::uint64_t>& outside =
        bracket_only && first_segment != 1 ? first_sample : pass.outside.keys();
    sample.clear();
    for (const std::uint64_t key : pass.in_bracket.keys()) {
      if (key >= r.low && key <= r.high) sample.push_back(key);
    }
    for (const std::uint64_t key : outside) {
      if (key >= r.low && key <= r.high) sample.push_back(key);
    }
    halve = r.low == old.low && r.high == old.high;
  }
  const double value = from_total_order_key(r.low);
  return RankedSlopes{value, value};
}

// The middle slope by the median rule, or the lower and upper middle ones.
morlith_core::Result<RankedSlopes> middle_slopes(const Points& points, std::uint64_t count,
                                                 const SlopeSearchLimits& limits, Interrupt interrupt) {
  const std::uint64_t upper_rank = count / 2;
  const std::uint64_t lower_rank = count % 2 == 1 ? upper_rank : upper_rank - 1;
  return slopes_at_ranks(points, count, lower_rank, upper_rank, limits, interrupt);
}

std::vector<double> offsets_from(std::span<const double> x, std::span<const double> y, double slope) {
  std::vector<double> offsets(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The product is rounded before the difference: the build is in ISO C++
    // mode, where GCC never fuses it into a multiply-add.
    const double fitted = x[i] * slope;
    offsets[i] = y[i] - fitted;
  }
  return offsets;
}

bool any_nan(std::span<const double> v) {
  return std::any_of(v.begin(), v.end(), [](double value) { return std::isnan(value); });
}

// Data with a NaN or an infinity: the definition as it reads, NaN and
// infinite slopes and offsets ordered among the others in total order. A NaN
// in the data is picked by position, as every median picks it; but where
// infinities alone leave the line not finite, no finite line passes through
// the points as doubles hold them, and that fails as a line beyond the range
// of finite data does.
morlith_core::Result<TheilSenLine> line_with_non_finite(std::span<const double> x, std::span<const double> y,
                                                        std::uint64_t count, const SlopeSearchLimits& limits,
                                                        Interrupt interrupt) {
  const morlith_core::Result<RankedSlopes> middle = middle_slopes(Points(x, y), count, limits, interrupt);
  if (!middle) return middle.error();
  const double slope = count % 2 == 1 ? middle->last : morlith_core::midpoint(middle->first, middle->last);
  std::vector<double> offsets = offsets_from(x, y, slope);
  const double intercept = morlith_core::median_in_place(offsets);
  const bool finite_line = std::isfinite(slope) && std::isfinite(intercept);
  if (!finite_line && !any_nan(x) && !any_nan(y)) return RobustError::singular_matrix();
  return TheilSenLine{slope, intercept};
}

// ---- finite data ----------------------------------------------------------
//
// Finite data get the line that the definition's double arithmetic gives
// with an exponent that cannot overflow, or SingularMatrix when its slope or
// intercept lies beyond the largest double. Wherever nothing overflows, that
// is the plain computation, bit for bit; where something does, only the
// differences, slopes and offsets that overflow are taken with room, from
// the data as given. The line of very small y is the line of y raised by a
// power of two, scaled back, so rescaling y by 2^k rescales the line by
// exactly 2^k all the way to the edges of the range. Only a slope or an
// intercept itself out of range fails: the points then lie on a line so
// steep (x barely differs for the y given) or so far off at x = 0 that
// doubles cannot hold it, the rank-deficient case of a line's design as
// doubles see it, as it is when every x is equal.

// The power of two that raises y's largest magnitude into [2^-501, 2^-500)
// when it lies below: there no slope can overflow (a difference of x is at
// least 2^-1074), and y of any ordinary spread stays clear of the subnormal
// doubles, where slopes and products would round more coarsely. So small
// data give the line of the same data at that scale, scaled back, whatever
// power of two they came in at.
int raise_of(std::span<const double> y) {
  double largest = 0.0;
  for (const double value : y) largest = std::max(largest, std::abs(value));
  if (largest == 0.0) return 0;
  const int exponent = std::ilogb(largest);
  return exponent < -501 ? -501 - exponent : 0;
}

// Of the slopes that overflow to `beyond` (+inf or -inf), the one nearest
// zero, that is the next after the finite slopes, with the exponent
// unbounded. Some slope overflows so, or the caller would not ask.
morlith_core::Result<WideDouble> nearest_beyond(const Points& points, double beyond, Interrupt interrupt) {
  const std::span<const double> x = points.x;
  const std::span<const double> y = points.y;
  const std::size_t n = x.size();
  std::optional<WideDouble> nearest;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (interrupt.requested(6 * (n - i))) return RobustError::interrupted();
    for (std::size_t j = i + 1; j < n; ++j) {
      if (x[j] - x[i] == 0.0 || points.slope(i, j) != beyond) continue;
      const WideDouble slope =
          WideDouble::quotient(WideDouble::difference(y[j], y[i]), WideDouble::difference(x[j], x[i]));
      if (!nearest || magnitude_less(slope, *nearest)) nearest = slope;
    }
  }
  if (!nearest) morlith_core::fatal("theil_sen: no slope beyond the range where one was ranked");
  return *nearest;
}

// The median slope of finite data. A slope may overflow, where x barely
// differs for the y given; the middle ones are ranked right all the same (an
// overflow rounds to the infinity on its side), and the value of one is
// needed only when it meets a finite one in the mean of the two middle
// slopes.
morlith_core::Result<double> median_slope(const Points& points, const RankedSlopes& middle, bool odd,
                                          Interrupt interrupt) {
  const double lower = middle.first;
  const double upper = middle.last;
  if (odd || lower == upper) {
    if (std::isinf(upper)) return RobustError::singular_matrix();
    return odd ? upper : morlith_core::midpoint(lower, upper);
  }
  if (std::isfinite(lower) && std::isfinite(upper)) return morlith_core::midpoint(lower, upper);
  const auto exactly = [&](double middle_slope) -> morlith_core::Result<WideDouble> {
    if (std::isfinite(middle_slope)) return WideDouble::of(middle_slope);
    return nearest_beyond(points, middle_slope, interrupt);
  };
  const morlith_core::Result<WideDouble> wide_lower = exactly(lower);
  if (!wide_lower) return wide_lower.error();
  const morlith_core::Result<WideDouble> wide_upper = exactly(upper);
  if (!wide_upper) return wide_upper.error();
  const double slope = (*wide_lower + *wide_upper).halved().to_double();
  if (std::isinf(slope)) return RobustError::singular_matrix();
  return slope;
}

// y[i] − x[i] · slope with the exponent unbounded, for an offset whose
// product or difference overflowed.
WideDouble wide_offset(double x, double y, double slope) {
  const double fitted = x * slope;
  const WideDouble wide_fitted = std::isfinite(fitted) ? WideDouble::of(fitted) : WideDouble::product(x, slope);
  return WideDouble::of(y) + wide_fitted.negated();
}

// The median of y[i] − x[i] · slope, with the exponent unbounded: the plain
// offsets and median, and only an offset that overflowed taken wide.
WideDouble median_offset(std::span<const double> x, std::span<const double> y, double slope) {
  const std::size_t n = x.size();
  std::vector<double> offsets = offsets_from(x, y, slope);
  if (all_finite(offsets)) return WideDouble::of(morlith_core::median_in_place(offsets));
  std::vector<WideDouble> wide;
  wide.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    wide.push_back(std::isfinite(offsets[i]) ? WideDouble::of(offsets[i]) : wide_offset(x[i], y[i], slope));
  }
  const auto before = [](WideDouble a, WideDouble b) { return total_less(a, b); };
  const auto middle = wide.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(wide.begin(), middle, wide.end(), before);
  if (n % 2 == 1) return *middle;
  const WideDouble lower = *std::max_element(wide.begin(), middle, before);
  return (lower + *middle).halved();
}

morlith_core::Result<TheilSenLine> finite_line(std::span<const double> x, std::span<const double> y,
                                               std::uint64_t count, const SlopeSearchLimits& limits,
                                               Interrupt interrupt) {
  // Small y: the line of y raised, scaled back; raising is exact.
  const int raise = raise_of(y);
  std::vector<double> y_storage;
  const auto y_raised = morlith_core::rescaled(y, raise, y_storage, interrupt);
  if (!y_raised) return y_raised.error();
  y = *y_raised;
  const Points points(x, y);
  const morlith_core::Result<RankedSlopes> middle = middle_slopes(points, count, limits, interrupt);
  if (!middle) return middle.error();
  const morlith_core::Result<double> slope = median_slope(points, *middle, count % 2 == 1, interrupt);
  if (!slope) return slope.error();
  const double line_slope = std::ldexp(*slope, -raise);
  const double intercept = median_offset(x, y, *slope).scaled(-raise).to_double();
  if (std::isinf(line_slope) || std::isinf(intercept)) return RobustError::singular_matrix();
  return TheilSenLine{line_slope, intercept};
}

}  // namespace

morlith_core::Result<TheilSenLine> internal::theil_sen_with_limits(std::span<const double> x,
                                                                  std::span<const double> y,
                                                                  const SlopeSearchLimits& limits,
                                                                  Interrupt interrupt) {
  if (x.size() != y.size()) return RobustError::dimension_mismatch(x.size(), y.size());
  const std::size_t n = x.size();
  if (n < 2) return RobustError::insufficient_data(2, n);
  const std::uint64_t count = slope_count(x);
  if (count == 0) return RobustError::singular_matrix();
  if (all_finite(x) && all_finite(y)) return finite_line(x, y, count, limits, interrupt);
  return line_with_non_finite(x, y, count, limits, interrupt);
}

morlith_core::Result<TheilSenLine> theil_sen(std::span<const double> x, std::span<const double> y,
                                             Interrupt interrupt) {
  return internal::theil_sen_with_limits(x, y, internal::SlopeSearchLimits{}, interrupt);
}

}  // namespace morlith::regression
