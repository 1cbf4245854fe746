#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "interrupt_fixture.hpp"
#include "morlith_core/scale/huber_proposal2.hpp"
#include "morlith_core/scale/mad.hpp"
#include "morlith_core/scale/qn.hpp"
#include "morlith_core/scale/sn.hpp"

namespace {

using morlith_core::ErrorKind;
using morlith_core::Result;
using morlith_core::scale::HuberProposal2;
using morlith_core::scale::Mad;
using morlith_core::scale::MAD_CONSISTENCY;
using morlith_core::scale::Qn;
using morlith_core::scale::Sn;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double QN_CONSISTENCY = 2.2219;
constexpr double SN_CONSISTENCY = 1.1926;

// Twenty draws of N(10, 2²) rounded to three decimals, with two gross
// outliers (25 and −4.5); x15 is its first fifteen values (an odd count).
const std::vector<double> x20 = {9.578, 8.965, 10.299, 25.0,  10.569, 9.357, 8.548,  10.197, 6.097, 9.683,
                                 8.537, 10.819, 10.885, 8.144, 8.134,  7.06,  8.425, -4.5,   11.715, 10.458};
const std::vector<double> x15(x20.begin(), x20.begin() + 15);

using Estimate = std::function<Result<double>(std::span<const double>)>;

template <class Scale>
Estimate estimate(Scale scale) {
  return [scale](std::span<const double> data) { return scale.scale(data); };
}

std::string message_of(const Result<double>& result) {
  return result ? "value " + std::to_string(*result) : result.error().message();
}

TEST(ScaleErrors, MessagesInOrderOfTesting) {
  const std::string degenerate = "scale estimate is zero or non-finite (degenerate data)";
  const struct {
    const char* label;
    Estimate scale;
    std::vector<double> data;
    std::string message;
  } cases[] = {
      {"mad empty", estimate(Mad(MAD_CONSISTENCY)), {}, "insufficient data: needed 1, got 0"},
      {"mad single", estimate(Mad(MAD_CONSISTENCY)), {3.0}, degenerate},
      {"mad majority tied", estimate(Mad(MAD_CONSISTENCY)), {5, 5, 5, 1}, degenerate},
      {"qn empty", estimate(Qn(QN_CONSISTENCY, true)), {}, "insufficient data: needed 2, got 0"},
      {"qn single", estimate(Qn(QN_CONSISTENCY, true)), {3.0}, "insufficient data: needed 2, got 1"},
      {"qn majority tied", estimate(Qn(QN_CONSISTENCY, true)), {1, 1, 1, 2}, degenerate},
      {"sn single", estimate(Sn(SN_CONSISTENCY, true)), {3.0}, "insufficient data: needed 2, got 1"},
      {"sn majority tied", estimate(Sn(SN_CONSISTENCY, false)), {7, 7, 7, 1, 2}, degenerate},
      // No data is reported before the tuning constant is looked at.
      {"hp2 empty, bad k", estimate(HuberProposal2(-1.0)), {}, "insufficient data: needed 1, got 0"},
      {"hp2 k zero", estimate(HuberProposal2(0.0)), {1, 2, 3}, "invalid tuning constant: 0"},
      {"hp2 k negative", estimate(HuberProposal2(-1.5)), {1, 2, 3}, "invalid tuning constant: -1.5"},
      {"hp2 k NaN", estimate(HuberProposal2(NaN)), {1, 2, 3}, "invalid tuning constant: NaN"},
      {"hp2 k inf", estimate(HuberProposal2(INF)), {1, 2, 3}, "invalid tuning constant: inf"},
      {"hp2 degenerate start", estimate(HuberProposal2(1.345)), {5, 5, 5, 1}, degenerate},
      // The NaN is not clipped, so it reaches the first pass's mean.
      {"hp2 NaN in data", estimate(HuberProposal2(1.345)), {1, 2, NaN, 4, 5}, degenerate},
      // From a MAD start this small k needs over 200 passes (NumPy run of the same iteration).
      {"hp2 slow", estimate(HuberProposal2(0.1)), x20, "solver did not converge within 100 iterations"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(c.scale(c.data)), c.message) << c.label;
  }
}

TEST(ScaleErrors, ConsistencyIsNeverValidated) {
  const std::vector<double> data = {1, 2, 3, 4, 10};
  for (const double consistency : {0.0, -0.0, -1.0, NaN, INF}) {
    for (const auto& scale : {estimate(Mad(consistency)), estimate(Qn(consistency, true)),
                              estimate(Qn(consistency, false)), estimate(Sn(consistency, true))}) {
      const Result<double> s = scale(data);
      ASSERT_FALSE(s) << consistency;
      EXPECT_EQ(s.error().kind(), ErrorKind::DegenerateScale) << consistency;
    }
  }
}

TEST(ScaleWorkedExamples, QnAndSnOfOneToFour) {
  const std::vector<double> data = {1, 2, 3, 4};
  // Qn: differences 1, 2, 3, 1, 2, 1; k = 3 → q = 1; f = 0.512.
  EXPECT_DOUBLE_EQ(*Qn(QN_CONSISTENCY, true).scale(data), 1.1376128);
  // Sn: high medians (2, 1, 1, 2), low median 1; f = 0.954.
  EXPECT_DOUBLE_EQ(*Sn(SN_CONSISTENCY, true).scale(data), 1.1377404);
}

TEST(ScaleWorkedExamples, SmallSampleFactors) {
  // With consistency 1 the corrected estimate over the uncorrected one is the
  // factor itself; the data 0 … n−1 keep the order statistic away from 0.
  const struct {
    std::size_t n;
    double qn_factor;
    double sn_factor;
  } cases[] = {
      {2, 0.399, 0.743},          {3, 0.994, 1.851},           {9, 0.872, 1.131},
      {10, 10 / 13.8, 1.0},       {11, 11 / 12.4, 11 / 10.1},  {12, 12 / 15.8, 1.0},
      {13, 13 / 14.4, 13 / 12.1},
  };
  for (const auto& c : cases) {
    std::vector<double> data(c.n);
    for (std::size_t i = 0; i < c.n; ++i) data[i] = static_cast<double>(i);
    EXPECT_DOUBLE_EQ(*Qn(1.0, true).scale(data) / *Qn(1.0, false).scale(data), c.qn_factor) << c.n;
    EXPECT_DOUBLE_EQ(*Sn(1.0, true).scale(data) / *Sn(1.0, false).scale(data), c.sn_factor) << c.n;
  }
}

// Independent references, computed once in Python 3.11 (NumPy 2.4.6,
// SciPy 1.17.1, statsmodels 0.15.0):
//   MAD: scipy.stats.median_abs_deviation(x, scale=1/1.482602218505602)
//   Qn:  k-th smallest of the brute-force pairwise |x_i − x_j| (i < j) via
//        np.sort, times the factor and 2.2219; the uncorrected value agrees
//        digit for digit with statsmodels.robust.scale.qn_scale(x, c=2.2219)
//   Sn:  np.sort(|x[:, None] − x[None, :]|, axis=1)[:, n//2], then the element
//        at (n − 1)//2 of those sorted, times the factor and 1.1926
TEST(ScaleReferences, AgreeWithNumPyAndSciPy) {
  const struct {
    const char* label;
    Estimate scale;
    const std::vector<double>* data;
    double expected;
  } cases[] = {
      {"mad x20", estimate(Mad(MAD_CONSISTENCY)), &x20, 1.5893495782380054},
      {"mad x15", estimate(Mad(MAD_CONSISTENCY)), &x15, 1.527080285060769},
      {"qn x20 raw", estimate(Qn(QN_CONSISTENCY, false)), &x20, 2.3863206000000017},
      {"qn x20", estimate(Qn(QN_CONSISTENCY, true)), &x20, 2.00531142857143},
      {"qn x15 raw", estimate(Qn(QN_CONSISTENCY, false)), &x15, 1.6019899000000004},
      {"qn x15", estimate(Qn(QN_CONSISTENCY, true)), &x15, 1.4652346646341468},
      {"sn x20", estimate(Sn(SN_CONSISTENCY, true)), &x20, 1.9797159999999983},
      {"sn x15 raw", estimate(Sn(SN_CONSISTENCY, false)), &x15, 1.366719599999999},
      {"sn x15", estimate(Sn(SN_CONSISTENCY, true)), &x15, 1.4539570212765947},
  };
  for (const auto& c : cases) {
    const Result<double> s = c.scale(*c.data);
    ASSERT_TRUE(s) << c.label << ": " << s.error().message();
    EXPECT_NEAR(*s, c.expected, 1e-14 * c.expected) << c.label;
  }
}

// References for Huber's Proposal 2 on x20:
//   same: a NumPy run of the same fixed point (np.median start, np.clip,
//         scipy.stats.norm for Φ and φ), stopping by the same rule;
//   solution: statsmodels.robust.scale.Huber(c=k, tol=1e-14, maxiter=1000)
//         with the location held at the NumPy μ, which solves the scale
//         equation Σψ_k((x − μ)/s)² = nβ alone (with μ re-estimated it divides
//         by n − 1 instead, a different equation).
TEST(HuberProposal2, AgreesWithNumPyAndStatsmodels) {
  const struct {
    double k;
    double same;
    double solution;
  } cases[] = {
      {1.345, 1.6600481355561152, 1.6600481633908846},
      {1.5, 1.6876494749341062, 1.6876494837240432},
  };
  for (const auto& c : cases) {
    const Result<double> s = HuberProposal2(c.k).scale(x20);
    ASSERT_TRUE(s) << c.k << ": " << s.error().message();
    EXPECT_NEAR(*s, c.same, 1e-13 * c.same) << c.k;
    // The pass that converges is within ~1e−8 of the previous one.
    EXPECT_NEAR(*s, c.solution, 1e-7 * c.solution) << c.k;
  }
}

TEST(ScaleInvariants, AffineEquivariance) {
  // s(a·x + b) = |a|·s(x); catches a spread taken about the wrong centre or a
  // sign kept on a difference.
  std::vector<double> moved(x20.size());
  for (std::size_t i = 0; i < x20.size(); ++i) moved[i] = -4.0 * x20[i] + 0.5;
  const struct {
    const char* label;
    Estimate scale;
  } cases[] = {
      {"mad", estimate(Mad(MAD_CONSISTENCY))},
      {"qn", estimate(Qn(QN_CONSISTENCY, true))},
      {"sn", estimate(Sn(SN_CONSISTENCY, true))},
      {"hp2", estimate(HuberProposal2(1.345))},
  };
  for (const auto& c : cases) {
    const double s = *c.scale(x20);
    EXPECT_NEAR(*c.scale(moved), 4.0 * s, 1e-10 * s) << c.label;
  }
}

TEST(ScaleOrdering, NaNSortsByItsSignBit) {
  // A positive NaN sorts last, a negative one first: the median of
  // {NaN, 1, 2, 3, 10} is 3 (deviations 2, 1, 0, 7, NaN → 2), of
  // {−NaN, 1, 2, 3, 10} it is 2 (deviations NaN, 1, 0, 1, 8 → 1).
  EXPECT_EQ(*Mad(1.0).scale(std::vector<double>{NaN, 1, 2, 3, 10}), 2.0);
  EXPECT_EQ(*Mad(1.0).scale(std::vector<double>{-NaN, 1, 2, 3, 10}), 1.0);

  // A difference with a NaN of either sign is a positive NaN, so it sorts
  // after every finite difference, exactly where an infinite one does.
  const std::vector<double> with_inf = {4, 1, INF, 3, 2, 8};
  for (const double nan : {NaN, -NaN}) {
    const std::vector<double> with_nan = {4, 1, nan, 3, 2, 8};
    EXPECT_EQ(*Qn(1.0, false).scale(with_nan), *Qn(1.0, false).scale(with_inf));
    EXPECT_EQ(*Sn(1.0, false).scale(with_nan), *Sn(1.0, false).scale(with_inf));
  }
  // Worked by hand: Qn picks the third smallest of the six finite
  // differences of 1, 2, 3, 4 (1); Sn's high medians are 2, 1, 1, 2, NaN.
  EXPECT_EQ(*Qn(1.0, false).scale(std::vector<double>{1, 2, 3, 4, NaN}), 1.0);
  EXPECT_EQ(*Sn(1.0, false).scale(std::vector<double>{1, 2, 3, 4, NaN}), 2.0);
}

TEST(ScaleInterrupt, EveryScaleStopsAtTheFirstPoll) {
  // Long enough that the first poll comes inside the first sort or selection.
  std::vector<double> x;
  for (int i = 0; i < (1 << 18); ++i) x.push_back(std::sin(i * 0.7) * 3.0 + i % 5);
  const std::function<Result<double>(morlith_core::Interrupt)> scales[] = {
      [&](auto interrupt) { return Mad(MAD_CONSISTENCY).scale(x, interrupt); },
      [&](auto interrupt) { return Qn(2.2219, true).scale(x, interrupt); },
      [&](auto interrupt) { return Sn(1.1926, true).scale(x, interrupt); },
      [&](auto interrupt) { return HuberProposal2(1.345).scale(x, interrupt); },
  };
  for (const auto& scale : scales) {
    test_fixture::StopAtFirstPoll stop;
    const Result<double> s = scale(stop.token());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Interrupted);
    EXPECT_EQ(stop.polls(), 1);
  }
}

}  // namespace
