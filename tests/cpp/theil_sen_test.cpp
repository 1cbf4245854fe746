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
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numeric>
#include <span>
#include <string>
#include <vector>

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

TEST(TheilSen, TooLargeForItsCountThrowsBadAlloc) {
  // Refused before any value is read, so this view over one element is never
  // read past its start: the pair count would overflow 64 bits. (Smaller
  // samples no longer need a slope buffer at all.)
  const double one = 1.0;
  const std::span<const double> view(&one, std::size_t{1} << 33);
  EXPECT_THROW((void)theil_sen(view, view), std::bad_alloc);
}

}  // namespace
