// Location estimators and the shared sample median.
//
// Reference numbers were computed once with SciPy 1.17.1, NumPy 2.4.6 and
// statsmodels 0.15.0 on the samples kSampleA and sample_b() below:
//   trimmed means:    scipy.stats.trim_mean(x, alpha)
//   Winsorized means: scipy.stats.mstats.winsorize(x, limits=(alpha, alpha)).mean()
//   Hodges–Lehmann:   i, j = np.triu_indices(n); np.median((x[j] + x[i]) * 0.5)
//   M-location:       a NumPy loop of the same fixed-scale IRLS (Huber weight
//                     min(1, k/|r|), s = 1.482602218505602 * median|x - median x|,
//                     stop when 1e-8 * s >= |step|), and the converged fixed point
//                     of statsmodels.robust.norms.estimate_location(x, s,
//                     norm=HuberT(t=1.345), tol=1e-15, maxiter=1000).
// SciPy cuts int(alpha * n) values from each end, the same count as here; it
// differs only in accepting alpha up to 0.5 and sorting every NaN last.
// Its means use pairwise summation, so they are compared to a few ulps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "interrupt_fixture.hpp"
#include "morlith/location/hodges_lehmann.hpp"
#include "morlith/location/m_location.hpp"
#include "morlith/location/trimmed.hpp"
#include "morlith/util.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/rho/huber.hpp"
#include "morlith_core/rho/tukey.hpp"
#include "morlith_core/scale.hpp"
#include "morlith_core/scale/mad.hpp"

namespace {

using morlith_core::Result;
using morlith_core::RobustError;
namespace location = morlith::location;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNegNaN = std::copysign(kNaN, -1.0);
const double kInf = std::numeric_limits<double>::infinity();

const std::vector<double> kSampleA{2.1, -0.4, 3.3, 1.7, 9.8, 0.2, 2.9, -5.6, 1.1, 2.4, 30.0, 1.9, 0.8};

// 100 distinct values, the same formula as in the reference script.
std::vector<double> sample_b() {
  std::vector<double> x;
  for (int i = 0; i < 100; ++i) x.push_back(static_cast<double>((i * 37) % 101) * 0.5 + 0.01 * i);
  return x;
}

template <class T>
std::string message_of(const Result<T>& r) {
  return r ? std::string("<value>") : r.error().message();
}

// Equal with the same sign, or both NaN (whose sign the arithmetic need not keep).
bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// ---------------------------------------------------------------- median

TEST(Median, RuleInTotalOrder) {
  const struct {
    std::vector<double> values;
    double expected;
  } cases[] = {
      {{7.5}, 7.5},
      {{3.0, 1.0, 2.0}, 2.0},
      {{4.0, 1.0, 3.0, 2.0}, 2.5},
      {{1.0, 2.0, kNaN}, 2.0},          // a positive NaN sorts last
      {{1.0, 2.0, kNegNaN}, 1.0},       // a negative NaN sorts first
      {{1.0, kNaN}, kNaN},              // picked by position, then averaged
      {{kInf, -kInf, 1.0}, 1.0},
      {{-kInf, kInf}, kNaN},            // (-inf + inf) * 0.5
  };
  for (auto c : cases) EXPECT_TRUE(same_bits(morlith::util::median(c.values), c.expected)) << c.values.size();
}

TEST(Median, SignedZerosAverageToPositiveZero) {
  std::vector<double> zeros{0.0, -0.0};
  const double m = morlith::util::median(zeros);
  EXPECT_EQ(m, 0.0);
  EXPECT_FALSE(std::signbit(m));
  EXPECT_TRUE(std::signbit(zeros[0]));  // -0 sorts before +0
}

TEST(Median, LeavesTheSequenceSortedInTotalOrder) {
  std::vector<double> values{5.0, kNaN, -0.0, 3.0, -kInf, 0.0, kNegNaN, 2.0, 9.0, -1.0};
  EXPECT_EQ(morlith::util::median(values), 1.0);  // between 0 and 2
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), morlith_core::total_less));
  EXPECT_TRUE(std::isnan(values.front()) && std::signbit(values.front()));
  EXPECT_TRUE(std::isnan(values.back()) && !std::signbit(values.back()));
}

TEST(Median, EmptyIsAnInternalFailure) {
  std::vector<double> empty;
  EXPECT_THROW(morlith::util::median(empty), morlith_core::FatalError);
}

// ------------------------------------------------- trimmed and Winsorized

TEST(TrimmedMeans, SmallExactCase) {
  const std::vector<double> x{1, 2, 3, 4, 100};
  const auto sample = location::sort_and_trim_count(x, 0.2);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->g, 1u);
  EXPECT_EQ(*location::trimmed_mean(x, 0.2), 3.0);
  EXPECT_EQ(*location::winsorized_mean(x, 0.2), 3.0);  // (4 + (2 + 9)) / 5
  EXPECT_EQ(*location::trimmed_mean(x, 0.0), 22.0);
}

TEST(TrimmedMeans, AgreeWithScipy) {
  const std::vector<double> b = sample_b();
  const struct {
    const std::vector<double>* data;
    double alpha;
    std::size_t g;
    double trimmed;
    double winsorized;
  } cases[] = {
      {&kSampleA, 0.0, 0, 3.8615384615384616, 3.861538461538461},
      {&kSampleA, 0.1, 1, 2.3454545454545457, 2.7076923076923074},
      {&kSampleA, 0.2, 2, 1.8222222222222224, 1.7999999999999998},
      {&kSampleA, 0.3, 3, 1.842857142857143, 1.8461538461538458},
      {&kSampleA, 0.45, 5, 1.8999999999999997, 1.9},
      {&b, 0.1, 10, 25.405375, 25.354299999999995},
      // 0.29 * 100 is 28.999999999999996 in doubles: 28 values are cut, not 29.
      {&b, 0.29, 28, 25.338863636363637, 25.5159},
  };
  for (const auto& c : cases) {
    const auto sample = location::sort_and_trim_count(*c.data, c.alpha);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->g, c.g) << c.alpha;
    EXPECT_TRUE(std::is_sorted(sample->sorted.begin(), sample->sorted.end()));
    EXPECT_NEAR(*location::trimmed_mean(*c.data, c.alpha), c.trimmed, 1e-14 * std::abs(c.trimmed)) << c.alpha;
    EXPECT_NEAR(*location::winsorized_mean(*c.data, c.alpha), c.winsorized, 1e-14 * std::abs(c.winsorized))
        << c.alpha;
  }
}

TEST(TrimmedMeans, Errors) {
  const std::vector<double> x{1, 2, 3};
  const std::vector<double> none;
  const struct {
    const std::vector<double>* data;
    double alpha;
    std::string message;
  } cases[] = {
      {&none, 0.9, "insufficient data: needed 1, got 0"},  // tested before alpha
      {&none, 0.1, "insufficient data: needed 1, got 0"},
      {&x, 0.5, "invalid tuning constant: 0.5"},
      {&x, -0.1, "invalid tuning constant: -0.1"},
      {&x, kNaN, "invalid tuning constant: NaN"},
      {&x, kInf, "invalid tuning constant: inf"},
      {&x, -kInf, "invalid tuning constant: -inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(location::sort_and_trim_count(*c.data, c.alpha)), c.message);
    EXPECT_EQ(message_of(location::trimmed_mean(*c.data, c.alpha)), c.message);
    EXPECT_EQ(message_of(location::winsorized_mean(*c.data, c.alpha)), c.message);
  }
}

TEST(TrimmedMeans, NegativeZeroAlphaAndSignedSums) {
  const std::vector<double> zeros{-0.0, -0.0};
  // alpha = -0 is inside [0, 0.5); a sum of negative zeros stays negative.
  EXPECT_TRUE(same_bits(*location::trimmed_mean(zeros, -0.0), -0.0));
  EXPECT_TRUE(same_bits(*location::winsorized_mean(zeros, -0.0), -0.0));
}

TEST(TrimmedMeans, NaNsSortToTheEndOfTheirSignAndAreCut) {
  // Sorted: -NaN, 1, 2, 3, 4, 5, 6, 7, 8, +NaN; g = 1 cuts both NaNs.
  const std::vector<double> x{5, kNaN, 1, 8, 3, kNegNaN, 2, 7, 4, 6};
  EXPECT_EQ(*location::trimmed_mean(x, 0.1), 4.5);
  EXPECT_EQ(*location::winsorized_mean(x, 0.1), 4.5);  // (8 + (1 + 36)) / 10
  EXPECT_TRUE(std::isnan(*location::trimmed_mean(x, 0.0)));
}

TEST(TrimmedMeans, AlphaZeroWinsorizedMeanIsThePlainMeanEvenWithInfinities) {
  // Clamping nothing must not bring in 0 * inf.
  const std::vector<double> x{1.0, kInf, 2.0};
  EXPECT_EQ(*location::winsorized_mean(x, 0.0), kInf);
  EXPECT_EQ(*location::trimmed_mean(x, 0.0), kInf);
  // With g = 1 the infinity is clamped away.
  const std::vector<double> y{-kInf, 1.0, 2.0, 3.0, kInf};
  EXPECT_EQ(*location::winsorized_mean(y, 0.2), 2.0);
}

// ---------------------------------------------------------- Hodges–Lehmann

TEST(HodgesLehmann, ExactAndReferenceValues) {
  const std::vector<double> a4(kSampleA.begin(), kSampleA.begin() + 4);
  const struct {
    std::vector<double> data;
    double expected;
  } cases[] = {
      {{4.25}, 4.25},
      {{1, 2, 3}, 2.0},  // 1, 1.5, 2, 2, 2.5, 3
      {{0, 10}, 5.0},    // 0, 5, 10
      {kSampleA, 1.9},   // 91 averages (NumPy brute force)
      {a4, 1.7999999999999998},  // 10 averages: an even count
      {sample_b(), 25.555},      // 5050 averages
  };
  for (const auto& c : cases) EXPECT_EQ(*location::hodges_lehmann(c.data), c.expected) << c.data.size();
}

TEST(HodgesLehmann, NaNAveragesFollowTheSignOfTheirNaN) {
  // The 15 averages of 1..5, sorted, are 1 1.5 2 2 2.5 2.5 3 3 3 3.5 3.5 4 4 4.5 5;
  // the NaN adds 6 NaN averages and the median is the 11th of 21 values.
  EXPECT_EQ(*location::hodges_lehmann(std::vector<double>{1, 2, 3, 4, 5, kNaN}), 3.5);
  EXPECT_EQ(*location::hodges_lehmann(std::vector<double>{1, 2, 3, 4, 5, kNegNaN}), 2.5);
}

TEST(HodgesLehmann, EmptySampleFails) {
  EXPECT_EQ(message_of(location::hodges_lehmann({})), "insufficient data: needed 1, got 0");
}

TEST(HodgesLehmann, TooLargeForItsCountThrowsBadAlloc) {
  // The size alone decides: the function refuses before it reads any value,
  // so this view over one element is never read past its start. (Samples
  // whose averages merely exceed memory are computed without listing them;
  // the listed path for NaN-bearing samples is checked from Python under a
  // memory cap.)
  const double one = 1.0;
  const std::size_t n = std::size_t{1} << 33;  // n(n + 1)/2 overflows 64 bits
  EXPECT_THROW((void)location::hodges_lehmann(std::span<const double>(&one, n)), std::bad_alloc);
}

// ------------------------------------------------------------ M-location

// A scale that returns a fixed value or error, to see what m_location does
// with it apart from any real estimator.
class FixedScale final {
 public:
  explicit FixedScale(Result<double> value) : value_(value) {}
  Result<double> scale(std::span<const double>) const { return value_; }

 private:
  Result<double> value_;
};
static_assert(morlith_core::scale::ScaleEstimator<FixedScale>);

const morlith_core::rho::Huber kHuber(1.345);
const morlith_core::scale::Mad kMad(morlith_core::scale::MAD_CONSISTENCY);

TEST(MLocation, HuberWithFixedMadAgreesWithIndependentIrls) {
  const struct {
    std::vector<double> data;
    double irls_estimate;
    double mad;
    std::uint64_t iterations;
    double fixed_point;  // statsmodels, iterated to convergence
  } cases[] = {
      {kSampleA, 1.8222222227852987, 1.630862440356162, 10, 1.8222222222222226},
      {sample_b(), 25.42651295512155, 18.791983119558502, 4, 25.42651295660801},
  };
  const location::MLocationConfig config{1e-8, 100};
  for (const auto& c : cases) {
    const auto fit = location::m_location(c.data, kHuber, kMad, config);
    ASSERT_TRUE(fit) << message_of(fit);
    EXPECT_NEAR(fit->estimate, c.irls_estimate, 1e-13 * c.mad);
    EXPECT_DOUBLE_EQ(fit->scale, c.mad);
    EXPECT_EQ(fit->iterations, c.iterations);
    EXPECT_NEAR(fit->estimate, c.fixed_point, 1e-8 * c.mad);
  }
}

TEST(MLocation, HugeHuberConstantGivesTheMean) {
  // Every weight is 1: the first step lands on the mean, the second confirms it.
  const morlith_core::rho::Huber wide(1e300);
  const auto fit = location::m_location(kSampleA, wide, kMad, {1e-8, 100});
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->estimate, 3.8615384615384616, 1e-15 * 4);  // numpy.mean
  EXPECT_EQ(fit->iterations, 2u);
}

TEST(MLocation, ShiftAndScaleEquivariant) {
  std::vector<double> moved;
  for (const double x : kSampleA) moved.push_back(x * 4.0 - 7.0);
  const location::MLocationConfig config{1e-12, 200};
  const auto base = location::m_location(kSampleA, kHuber, kMad, config);
  const auto fit = location::m_location(moved, kHuber, kMad, config);
  ASSERT_TRUE(base && fit);
  EXPECT_NEAR(fit->estimate, base->estimate * 4.0 - 7.0, 1e-10);
  EXPECT_NEAR(fit->scale, base->scale * 4.0, 1e-12);
}

TEST(MLocation, ScaleIsHeldFixedAndReported) {
  const std::vector<double> x{1.0, 2.0, 3.0};
  const auto fit = location::m_location(x, kHuber, FixedScale(0.25), {1e-8, 10});
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->scale, 0.25);
  EXPECT_DOUBLE_EQ(fit->estimate, 2.0);  // symmetric: the first step stays at the median
  EXPECT_EQ(fit->iterations, 1u);
}

TEST(MLocation, ConvergenceTestIsNotStrict) {
  // Symmetric data: the first step lands exactly on the median, a change of 0
  // that tol = 0 accepts (0 >= 0).
  const std::vector<double> x{1.0, 2.0, 3.0};
  const auto fit = location::m_location(x, kHuber, kMad, {0.0, 1});
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->estimate, 2.0);
  EXPECT_EQ(fit->iterations, 1u);
}

TEST(MLocation, Errors) {
  const std::vector<double> good = kSampleA;
  const std::vector<double> one{5.0};
  const std::vector<double> none;
  // Standardised residuals of +-5 / (5 * 1.4826) = +-0.67 lie beyond c = 0.5,
  // so every biweight weight is 0 and the first iterate is 0/0.
  const std::vector<double> spread{0.0, 0.0, 10.0, 10.0};
  const morlith_core::rho::TukeyBiweight narrow(0.5);
  const location::MLocationConfig config{1e-8, 100};

  EXPECT_EQ(message_of(location::m_location(none, kHuber, kMad, config)), "insufficient data: needed 1, got 0");
  EXPECT_EQ(message_of(location::m_location(one, kHuber, kMad, config)),
            "scale estimate is zero or non-finite (degenerate data)");
  EXPECT_EQ(message_of(location::m_location(good, kHuber, FixedScale(RobustError::no_convergence(100)), config)),
            "solver did not converge within 100 iterations");
  EXPECT_EQ(message_of(location::m_location(spread, narrow, kMad, config)),
            "design matrix is singular or rank-deficient");
  EXPECT_EQ(message_of(location::m_location(good, kHuber, kMad, {1e-8, 0})),
            "solver did not converge within 0 iterations");
  // Neither setting is validated: a tolerance that can never be met runs out the limit.
  EXPECT_EQ(message_of(location::m_location(good, kHuber, kMad, {kNaN, 7})),
            "solver did not converge within 7 iterations");
  EXPECT_EQ(message_of(location::m_location(good, kHuber, kMad, {-1.0, 7})),
            "solver did not converge within 7 iterations");
}

TEST(MLocation, NoDataIsTestedBeforeTheScale) {
  EXPECT_EQ(message_of(location::m_location({}, kHuber, FixedScale(RobustError::degenerate_scale()), {1e-8, 10})),
            "insufficient data: needed 1, got 0");
}

TEST(LocationInterrupt, SortsAndSelectionsStopAtTheFirstPoll) {
  // Long enough that the first poll comes inside the first pass; the short
  // sample with a NaN lists its averages, and stops while listing them.
  std::vector<double> x;
  for (int i = 0; i < (1 << 18); ++i) x.push_back(std::sin(i * 0.7) * 3.0 + i % 5);
  std::vector<double> with_nan(x.begin(), x.begin() + 3000);
  with_nan[7] = kNaN;
  const std::function<Result<double>(morlith_core::Interrupt)> estimates[] = {
      [&](auto interrupt) { return location::hodges_lehmann(x, interrupt); },
      [&](auto interrupt) { return location::hodges_lehmann(with_nan, interrupt); },
      [&](auto interrupt) { return location::trimmed_mean(x, 0.1, interrupt); },
      [&](auto interrupt) { return location::winsorized_mean(x, 0.1, interrupt); },
  };
  for (const auto& estimate : estimates) {
    test_fixture::StopAtFirstPoll stop;
    const Result<double> e = estimate(stop.token());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), morlith_core::ErrorKind::Interrupted);
    EXPECT_EQ(stop.polls(), 1);
  }
}

}  // namespace
