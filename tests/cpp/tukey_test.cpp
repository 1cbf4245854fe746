/*
 * Checks that TukeyBiweight::rho_sum returns, bit for bit, the sum obtained by adding rho(v / s)
 * one value at a time starting from -0, across tuning constants, scales, lengths and special
 * values. A second test builds two S-scales on the same residuals, one on TukeyBiweight and one on
 * a wrapper that lacks rho_sum, and requires identical bits from both. The RhoSum concept tells
 * the two loss types apart, so each scale takes a different summing path.
 */
#include "morlith_core/rho/tukey.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "morlith_core/rho.hpp"
#include "morlith_core/scale/s_scale.hpp"

namespace {

using morlith_core::rho::TukeyBiweight;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

double one_by_one(const TukeyBiweight& loss, const std::vector<double>& x, double s) {
  // Starting at -0 keeps an empty or all -0 sum at -0, because +0 + -0 would give +0; rho_sum must
  // match that sign too, for example when n is 0.
  double sum = -0.0;
  for (const double v : x) sum += loss.rho(v / s);
  return sum;
}

// rho_sum must be the one-by-one sum bit for bit, whatever path computes it:
// every length (whole groups of four and a remainder), region boundaries,
// NaN of either sign, infinities, signed zeros, extreme scales.
TEST(TukeyRhoSum, EqualsTheSumOfRhoValuesBitForBit) {
  std::mt19937_64 generator(42);
  std::normal_distribution<double> normal;
  const double specials[] = {NaN, -NaN, INF, -INF, 0.0, -0.0, 1e308, 5e-324, -5e-324};
  for (const double c : {1.547, 4.685}) {
    for (const double s : {1.0, 0.37, 1e-300, 1e300}) {
      for (const std::size_t n : {0u, 1u, 3u, 4u, 5u, 257u, 1003u}) {
        std::vector<double> x(n);
        // Every fifth value is stretched by 8, so that some residuals fall well beyond c·s as well
        // as inside it.
        for (std::size_t i = 0; i < n; ++i) x[i] = normal(generator) * c * s * (i % 5 == 0 ? 8.0 : 1.0);
        // Every seventh slot gets exactly c·s or a special value, and the next slot gets a value
        // just past -c·s. For example, i = 0 gives c·s, i = 7 gives specials[1] = -NaN and i = 14
        // gives +inf.
        for (std::size_t i = 0; i + 1 < n; i += 7) {
          x[i] = (i / 7) % 3 == 0 ? c * s : specials[(i / 7) % 9];
          x[i + 1] = -std::nextafter(c * s, INF);
        }
        const TukeyBiweight loss(c);
        const double expected = one_by_one(loss, x, s);
        // Comparing the raw bits makes NaN sign and signed zeros count as differences, which ==
        // would hide.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(loss.rho_sum(x, s)), std::bit_cast<std::uint64_t>(expected))
            << "c " << c << " s " << s << " n " << n;
      }
    }
  }
}

// The same loss without rho_sum, so that the M-scale takes its one-by-one loop.
class PlainTukey final {
 public:
  explicit PlainTukey(double c) : loss_(c) {}
  double rho(double r) const { return loss_.rho(r); }
  double psi(double r) const { return loss_.psi(r); }
  double weight(double r) const { return loss_.weight(r); }
  double psi_prime(double r) const { return loss_.psi_prime(r); }
  double tuning() const { return loss_.tuning(); }
  bool is_redescending() const { return true; }
  std::optional<double> rho_sup() const { return loss_.rho_sup(); }

 private:
  TukeyBiweight loss_;
};
// Without these checks, both scales could take the same path and the test would compare a path
// with itself.
static_assert(morlith_core::rho::RhoSum<TukeyBiweight>);
static_assert(!morlith_core::rho::RhoSum<PlainTukey>);

TEST(TukeyRhoSum, TheMScaleIsTheSameWithOrWithoutIt) {
  std::mt19937_64 generator(7);
  std::normal_distribution<double> normal;
  std::vector<double> residuals(10001);
  // Every fourth residual is scaled by 20 and one is set to NaN, so outliers and a NaN pass
  // through both summing paths.
  for (std::size_t i = 0; i < residuals.size(); ++i) residuals[i] = normal(generator) * (i % 4 == 0 ? 20.0 : 1.0);
  residuals[17] = NaN;
  const double delta = 1.547 * 1.547 / 12.0;
  const morlith_core::scale::SScale<TukeyBiweight> fast(TukeyBiweight(1.547), delta, 1e-12, 200);
  const morlith_core::scale::SScale<PlainTukey> plain(PlainTukey(1.547), delta, 1e-12, 200);
  const auto a = fast.scale(residuals);
  const auto b = plain.scale(residuals);
  ASSERT_TRUE(a && b);
  // Bit equality is required, not closeness.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*a), std::bit_cast<std::uint64_t>(*b));
}

}  // namespace
