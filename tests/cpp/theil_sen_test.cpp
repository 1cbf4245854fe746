// The Theil–Sen line.
//
// Reference lines were computed once with SciPy 1.17.1:
//   scipy.stats.theilslopes(y, x, method="joint")
// SciPy takes the median of (y[j] - y[i]) / (x[j] - x[i]) over pairs with
// x[j] > x[i], the same set of quotients as here, and with method="joint" its
// intercept is median(y - slope * x), as here. Its default method="separate"
// reports median(y) - slope * median(x) instead (-3 rather than -0.9 for the
// first data set below), which is a different estimator.

#include "morlith/regression/theil_sen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <new>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "morlith_core/order.hpp"

namespace {

using morlith::regression::theil_sen;
using morlith::regression::TheilSenLine;
using morlith_core::Result;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNegNaN = std::copysign(kNaN, -1.0);

std::string message_of(const Result<TheilSenLine>& r) { return r ? std::string("<value>") : r.error().message(); }

struct Points {
  std::vector<double> x;
  std::vector<double> y;
};

// x repeats every 17 points, so most pairs are dropped for equal x.
Points tied_points() {
  Points p;
  for (int i = 0; i < 60; ++i) {
    const double x = static_cast<double>(i % 17);
    p.x.push_back(x);
    p.y.push_back(2.0 * x + static_cast<double>((i * 37) % 101) * 0.1);
  }
  return p;
}

TEST(TheilSen, ExactCasesAndScipyReferences) {
  const Points tied = tied_points();
  const struct {
    Points points;
    double slope;
    double intercept;
  } cases[] = {
      {{{0, 1, 2}, {1, 3, 5}}, 2.0, 1.0},
      // Two points: the one slope, and the mean of y - slope * x.
      {{{1, 3}, {2, 7}}, 2.5, (-0.5 + -0.5) * 0.5},
      // The pair with equal x is dropped; the slopes 5 and 3 average to 4.
      {{{0, 0, 1}, {0, 2, 5}}, 4.0, 1.0},
      // -0 and +0 are equal, so that pair is dropped too.
      {{{-0.0, 0.0, 2.0}, {0, 2, 5}}, 2.0, 1.0},
      // References from scipy.stats.theilslopes(y, x, method="joint"): the same
      // quotients and the same median arithmetic, so equal to the last bit.
      {{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1.2, 2.9, 5.1, 7.2, 8.8, 40.0, 13.1, 15.2, -3.0, 19.1}},
       1.9999999999999998,
       -0.8999999999999968},
      {tied, 2.0424107142857144, 4.5651785714285715},
  };
  for (const auto& c : cases) {
    const auto line = theil_sen(c.points.x, c.points.y);
    ASSERT_TRUE(line) << message_of(line);
    EXPECT_EQ(line->slope, c.slope);
    EXPECT_EQ(line->intercept, c.intercept);
  }
}

TEST(TheilSen, Errors) {
  const struct {
    std::vector<double> x;
    std::vector<double> y;
    std::string message;
  } cases[] = {
      {{1, 2, 3}, {1, 2, 3, 4}, "dimension mismatch: expected length 3, got 4"},
      {{1}, {}, "dimension mismatch: expected length 1, got 0"},  // length before count
      {{1}, {2}, "insufficient data: needed 2, got 1"},
      {{}, {}, "insufficient data: needed 2, got 0"},
      {{1, 1}, {0, 5}, "design matrix is singular or rank-deficient"},
      {{-0.0, 0.0, -0.0}, {1, 2, 3}, "design matrix is singular or rank-deficient"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(theil_sen(c.x, c.y)), c.message);
}

TEST(TheilSen, NaNInXKeepsItsPairsAndSortsBySign) {
  // Finite slopes: 1, 2, 3, 3, 4, 5; the last point adds four NaN slopes.
  // A positive NaN sorts last:  median of (1 2 3 3 4 | 5 N N N N) = 4.5,
  //   offsets 0, -3.5, -5, -4.5, NaN -> intercept -3.5.
  // A negative NaN sorts first: median of (N N N N 1 | 2 3 3 4 5) = 1.5,
  //   offsets 0, -0.5, 1, 4.5, -NaN -> intercept 0.
  const std::vector<double> y{0, 1, 4, 9, 4};
  const struct {
    double nan;
    double slope;
    double intercept;
  } cases[] = {{kNaN, 4.5, -3.5}, {kNegNaN, 1.5, 0.0}};
  for (const auto& c : cases) {
    const std::vector<double> x{0, 1, 2, 3, c.nan};
    const auto line = theil_sen(x, y);
    ASSERT_TRUE(line) << message_of(line);
    EXPECT_EQ(line->slope, c.slope);
    EXPECT_EQ(line->intercept, c.intercept);
  }
}

TEST(TheilSen, PointOrderDoesNotChangeTheBits) {
  const Points p = tied_points();
  std::vector<std::size_t> order(p.x.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::reverse(order.begin(), order.end());
  std::rotate(order.begin(), order.begin() + 23, order.end());
  Points shuffled;
  for (const std::size_t i : order) {
    shuffled.x.push_back(p.x[i]);
    shuffled.y.push_back(p.y[i]);
  }
  const auto a = theil_sen(p.x, p.y);
  const auto b = theil_sen(shuffled.x, shuffled.y);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->slope, b->slope);
  EXPECT_EQ(a->intercept, b->intercept);
}

TEST(TheilSen, ExactLineIsRecovered) {
  // y = 0.75 x - 2 at points whose slopes and offsets are exact in binary.
  std::vector<double> x{-4, 0, 2, 6, 10, 14};
  std::vector<double> y;
  for (const double v : x) y.push_back(0.75 * v - 2.0);
  y[3] = 1000.0;  // one gross outlier is ignored
  const auto line = theil_sen(x, y);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->slope, 0.75);
  EXPECT_EQ(line->intercept, -2.0);
}

// ---- the narrowing search, driven on small samples -----------------------

// The definition, listed: every slope of a pair i < j with x[j] - x[i] != 0,
// sorted in total order, the median rule; then the offsets' median.
TheilSenLine listed_line(const Points& p) {
  std::vector<double> slopes;
  const std::size_t n = p.x.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dx = p.x[j] - p.x[i];
      if (dx != 0.0) slopes.push_back((p.y[j] - p.y[i]) / dx);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end(), morlith_core::total_less);
    const std::size_t m = v.size();
    return m % 2 == 1 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) * 0.5;
  };
  const double slope = median(slopes);
  std::vector<double> offsets;
  for (std::size_t i = 0; i < n; ++i) {
    const double fitted = p.x[i] * slope;
    offsets.push_back(p.y[i] - fitted);
  }
  return {slope, median(offsets)};
}

// A small deterministic spread of values, no library generator needed.
double spread(std::uint64_t i, std::uint64_t salt) {
  const std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ULL ^ (salt * 0xBF58476D1CE4E5B9ULL);
  return static_cast<double>(h >> 40) / static_cast<double>(std::uint64_t{1} << 24) - 0.5;
}

std::vector<Points> narrowing_samples() {
  std::vector<Points> samples;
  for (const std::size_t n : {40, 41, 97, 150}) {
    Points noisy, tied, flat, zeros, wild;
    for (std::size_t i = 0; i < n; ++i) {
      noisy.x.push_back(spread(i, 1));
      noisy.y.push_back(2.0 * noisy.x.back() + spread(i, 2));
      tied.x.push_back(static_cast<double>(i % 3));          // most pairs dropped
      tied.y.push_back(static_cast<double>((i * 7) % 2));    // slopes of few values
      flat.x.push_back(spread(i, 3));
      flat.y.push_back(4.0);                                 // every slope is +0 or -0
      zeros.x.push_back(i % 2 == 0 ? -0.0 : 1.0 + static_cast<double>(i % 5));
      zeros.y.push_back(i % 3 == 0 ? -0.0 : 0.0);            // signed zero slopes
      wild.x.push_back(spread(i, 4) * 1e300);
      wild.y.push_back(spread(i, 5) * 1e-300);
    }
    wild.x[n / 3] = std::numeric_limits<double>::infinity();  // NaN and infinite slopes
    wild.y[n / 2] = kNegNaN;
    for (Points* p : {&noisy, &tied, &flat, &zeros, &wild}) samples.push_back(*p);
  }
  return samples;
}

TEST(TheilSen, NarrowingSearchGivesTheListedLineBitForBit) {
  // Limits small enough that every sample needs the sampled brackets, the
  // narrowing passes, the bisection of a stalled range and the edge pass that
  // the library reaches only with millions of pairs.
  using morlith::regression::internal::SlopeSearchLimits;
  const SlopeSearchLimits limits[] = {{32, 8, 4, 0}, {64, 16, 8, 1 << 12}, {8, 4, 2, 64}, {200, 1, 1, 0}};
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const Points& p : narrowing_samples()) {
    const TheilSenLine want = listed_line(p);
    for (const SlopeSearchLimits& limit : limits) {
      const auto got = morlith::regression::internal::theil_sen_with_limits(p.x, p.y, limit);
      ASSERT_TRUE(got) << message_of(got);
      EXPECT_EQ(bits(got->slope), bits(want.slope)) << p.x.size() << " " << limit.listed;
      EXPECT_EQ(bits(got->intercept), bits(want.intercept)) << p.x.size() << " " << limit.listed;
    }
  }
}

TEST(TheilSen, InterruptStopsTheCountingPasses) {
  // A poll that says stop at once: the first charge of a pass returns.
  morlith_core::InterruptSource source([](void*) { return true; }, nullptr);
  Points p;
  for (std::size_t i = 0; i < 3000; ++i) {
    p.x.push_back(spread(i, 6));
    p.y.push_back(spread(i, 7));
  }
  const auto line = theil_sen(p.x, p.y, morlith_core::Interrupt(source));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message(), morlith_core::RobustError::interrupted().message());
}

TEST(TheilSen, TooLargeForItsCountThrowsBadAlloc) {
  // Refused before any value is read, so this view over one element is never
  // read past its start: the pair count would overflow 64 bits. (Smaller
  // samples no longer need a slope buffer at all.)
  const double one = 1.0;
  const std::span<const double> view(&one, std::size_t{1} << 33);
  EXPECT_THROW((void)theil_sen(view, view), std::bad_alloc);
}

}  // namespace
