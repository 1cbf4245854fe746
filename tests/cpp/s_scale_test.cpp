#include "morlith_core/scale/s_scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "morlith_core/rho/tukey.hpp"

namespace {

using morlith_core::ErrorKind;
using morlith_core::Result;
using morlith_core::rho::TukeyBiweight;
using morlith_core::scale::SScale;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// 50% breakdown biweight: c = 1.547, δ = sup ρ / 2.
constexpr double C = 1.547;
constexpr double DELTA = 0.5 * (C * C / 6.0);

// Twenty residuals (N(0.4, 2²) draws rounded to three decimals, with the gross
// outliers 15.4 and −14.1).
const std::vector<double> residuals = {-0.022, -0.635, 0.699, 15.4,  0.969,  -0.243, -1.052, 0.597, -3.503, 0.083,
                                       -1.063, 1.219,  1.285, -1.456, -1.466, -2.54,  -1.175, -14.1, 2.115,  0.858};

// A bounded loss whose ρ(NaN) is NaN, as Welsch's is: ρ = c²/2 (1 − exp(−(r/c)²)) with c = 1.
class NaNPropagatingLoss final {
 public:
  double rho(double r) const { return 0.5 * (1.0 - std::exp(-(r * r))); }
  double psi(double r) const { return r * weight(r); }
  double weight(double r) const { return std::exp(-(r * r)); }
  double psi_prime(double r) const { return (1.0 - 2.0 * r * r) * weight(r); }
  double tuning() const { return 1.0; }
  bool is_redescending() const { return true; }
  std::optional<double> rho_sup() const { return 0.5; }
};
static_assert(morlith_core::rho::RhoFunction<NaNPropagatingLoss>);
static_assert(morlith_core::scale::ScaleEstimator<SScale<TukeyBiweight>>);

SScale<TukeyBiweight> biweight_scale(double tol, std::uint64_t max_iter) {
  return SScale<TukeyBiweight>(TukeyBiweight(C), DELTA, tol, max_iter);
}

double mean_rho(const TukeyBiweight& loss, const std::vector<double>& data, double s) {
  double sum = 0.0;
  for (const double x : data) sum += loss.rho(x / s);
  return sum / static_cast<double>(data.size());
}

std::string message_of(const Result<double>& result) {
  return result ? "value " + std::to_string(*result) : result.error().message();
}

TEST(SScaleErrors, MessagesInOrderOfTesting) {
  const std::string degenerate = "scale estimate is zero or non-finite (degenerate data)";
  const SScale<NaNPropagatingLoss> nan_loss(NaNPropagatingLoss(), 0.25, 1e-8, 100);
  const struct {
    const char* label;
    Result<double> result;
    std::string message;
  } cases[] = {
      {"empty before the limit", biweight_scale(1e-8, 0).scale({}), "insufficient data: needed 1, got 0"},
      {"limit 0", biweight_scale(1e-8, 0).scale(residuals), "solver did not converge within 0 iterations"},
      {"limit 3", biweight_scale(1e-8, 3).scale(residuals), "solver did not converge within 3 iterations"},
      {"all zero", biweight_scale(1e-8, 0).scale(std::vector<double>(5, 0.0)), degenerate},
      {"majority tied", biweight_scale(1e-8, 0).scale(std::vector<double>{2, 2, 2, 1, 5}), degenerate},
      {"NaN tol", biweight_scale(NaN, 50).scale(residuals), "solver did not converge within 50 iterations"},
      {"negative tol", biweight_scale(-1.0, 50).scale(residuals), "solver did not converge within 50 iterations"},
      // ρ(NaN) = NaN makes the first mean NaN.
      {"NaN residual, NaN rho", nan_loss.scale(std::vector<double>{0.3, -1.2, NaN, 0.8, 2.0}), degenerate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(c.result), c.message) << c.label;
  }
}

TEST(SScale, FirstUpdateFromTheMadStart) {
  // An infinite tolerance accepts the first update. NumPy:
  // s0 = 1.482602218505602 * median(|r − median(r)|);
  // sqrt(mean(rho(r/s0)) / delta) * s0.
  EXPECT_NEAR(*biweight_scale(INF, 1).scale(residuals), 1.6220331334182985, 1e-14);
}

TEST(SScale, SolvesTheMScaleEquation) {
  // scipy.optimize.brentq on mean(rho(r/s)) − δ over [0.01, 100]
  // (xtol = rtol = 1e-15), with the biweight ρ written in NumPy.
  const double root = 1.6706097131249118;
  const Result<double> tight = biweight_scale(1e-12, 1000).scale(residuals);
  ASSERT_TRUE(tight) << tight.error().message();
  EXPECT_NEAR(*tight, root, 1e-9 * root);

  const TukeyBiweight loss(C);
  const Result<double> usual = biweight_scale(1e-8, 100).scale(residuals);
  ASSERT_TRUE(usual) << usual.error().message();
  EXPECT_NEAR(mean_rho(loss, residuals, *usual), DELTA, 1e-6 * DELTA);
}

TEST(SScale, MeasuresAboutZeroAndScalesWithTheData) {
  const Result<double> s = biweight_scale(1e-12, 1000).scale(residuals);
  std::vector<double> doubled(residuals.size());
  std::vector<double> shifted(residuals.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    doubled[i] = -2.0 * residuals[i];
    shifted[i] = residuals[i] + 5.0;
  }
  EXPECT_NEAR(*biweight_scale(1e-12, 1000).scale(doubled), 2.0 * *s, 1e-9 * *s);
  // Unlike the MAD start, the M-scale is not location invariant.
  EXPECT_GT(*biweight_scale(1e-12, 1000).scale(shifted), 2.0 * *s);
}

TEST(SScale, NonFiniteResidualsWithABoundedLoss) {
  // ρ(±∞) and the biweight's ρ(NaN) are sup ρ: the scale stays finite and the
  // equation still holds with those terms at sup ρ.
  const TukeyBiweight loss(C);
  std::vector<double> with_inf = residuals;
  with_inf[3] = INF;
  with_inf[17] = -INF;
  const Result<double> s = biweight_scale(1e-12, 1000).scale(with_inf);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_NEAR(mean_rho(loss, with_inf, *s), DELTA, 1e-9 * DELTA);

  // A positive NaN sorts where +∞ does in the MAD start, so both give the
  // same scale to the last bit.
  std::vector<double> with_nan = with_inf;
  std::vector<double> with_pos_inf = with_inf;
  with_nan[17] = NaN;
  with_pos_inf[17] = INF;
  EXPECT_EQ(*biweight_scale(1e-12, 1000).scale(with_nan), *biweight_scale(1e-12, 1000).scale(with_pos_inf));
}

TEST(SScale, KeepsItsSettings) {
  const auto s = biweight_scale(1e-7, 42);
  EXPECT_EQ(s.loss().c(), C);
  EXPECT_EQ(s.delta(), DELTA);
  EXPECT_EQ(s.tol(), 1e-7);
  EXPECT_EQ(s.max_iter(), 42u);
}

TEST(SScaleMedian, TotalOrderMiddle) {
  std::vector<double> odd = {3.0, NaN, 1.0};
  EXPECT_EQ(morlith_core::scale::median(odd), 3.0);
  std::vector<double> even = {4.0, -NaN, 1.0, 2.0};
  EXPECT_EQ(morlith_core::scale::median(even), 1.5);
}

}  // namespace

namespace {

// A poll that asks to stop at its `stop_at`-th call and counts its calls.
struct CountingPoll {
  int calls = 0;
  int stop_at;
  static bool poll(void* self) {
    auto* counter = static_cast<CountingPoll*>(self);
    return ++counter->calls >= counter->stop_at;
  }
};

}  // namespace

TEST(SScale, AnUnendingIterationStopsWhenInterrupted) {
  // A negative tol is never met: only max_iter or the interrupt ends this.
  const auto scale = biweight_scale(-1.0, std::numeric_limits<std::uint64_t>::max());
  CountingPoll counter{.stop_at = 3};
  morlith_core::InterruptSource source(CountingPoll::poll, &counter);
  const Result<double> result = scale.scale(residuals, morlith_core::Interrupt(source));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Interrupted);
  EXPECT_EQ(counter.calls, 3);  // asked again until it said stop, not after
  // Without an interrupt the same settings with a finite limit still end as before.
  EXPECT_EQ(message_of(biweight_scale(-1.0, 7).scale(residuals)), "solver did not converge within 7 iterations");
}
