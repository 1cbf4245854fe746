// Double arithmetic with room above the range: each operation must give the
// double operation's bits wherever that result is a normal double, and
// beyond the range the bits the double operation gives on the operands
// scaled down by a power of two.

#include "util/wide_double.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using morlith::util::internal::WideDouble;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

const double kMax = std::numeric_limits<double>::max();
const double kInf = std::numeric_limits<double>::infinity();

// Doubles with full fractions and exponents across the range, both signs.
std::vector<double> operands() {
  std::vector<double> values;
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (int i = 0; i < 400; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double fraction = 1.0 + static_cast<double>(state >> 12) * 0x1.0p-52;
    const int exponent = static_cast<int>((state >> 3) % 2040) - 1020;
    values.push_back(std::ldexp((state & 1) != 0 ? -fraction : fraction, exponent));
  }
  values.insert(values.end(), {kMax, -kMax, 1.0, -0.5, 0x1.0p-1022, 3.0});
  return values;
}

bool normal(double v) { return std::isnormal(v); }

TEST(WideDouble, EqualsDoubleArithmeticInTheNormalRange) {
  const std::vector<double> values = operands();
  for (const double a : values) {
    ASSERT_EQ(bits(WideDouble::of(a).to_double()), bits(a));
    for (const double b : values) {
      if (normal(a + b)) {
        ASSERT_EQ(bits((WideDouble::of(a) + WideDouble::of(b)).to_double()), bits(a + b)) << a << " " << b;
      }
      if (normal(a * b)) {
        ASSERT_EQ(bits(WideDouble::product(a, b).to_double()), bits(a * b)) << a << " " << b;
      }
      if (normal(a / b)) {
        ASSERT_EQ(bits(WideDouble::quotient(WideDouble::of(a), b).to_double()), bits(a / b)) << a << " " << b;
      }
    }
  }
}

TEST(WideDouble, BeyondTheRangeEqualsTheScaledDoubleArithmetic) {
  const std::vector<double> values = operands();
  int beyond = 0;
  for (const double a : values) {
    for (const double b : values) {
      if (std::isinf(a + b) && normal(a * 0x1.0p-8) && normal(b * 0x1.0p-8)) {
        ++beyond;
        const WideDouble sum = WideDouble::of(a) + WideDouble::of(b);
        EXPECT_EQ(bits(sum.scaled(-8).to_double()), bits(a * 0x1.0p-8 + b * 0x1.0p-8));
        EXPECT_EQ(bits(sum.halved().to_double()), bits(a * 0.5 + b * 0.5));
      }
      const double scaled_product = (a * 0x1.0p-600) * b;
      if (std::isinf(a * b) && normal(scaled_product)) {
        ++beyond;
        EXPECT_EQ(bits(WideDouble::product(a, b).scaled(-600).to_double()), bits(scaled_product));
        EXPECT_EQ(WideDouble::product(a, b).to_double(), std::copysign(kInf, a * b));
      }
      const double scaled_quotient = (a * 0x1.0p-1000) / b;
      if (b != 0.0 && std::isinf(a / b) && normal(scaled_quotient)) {
        ++beyond;
        EXPECT_EQ(bits(WideDouble::quotient(WideDouble::of(a), b).scaled(-1000).to_double()), bits(scaled_quotient));
      }
    }
  }
  EXPECT_GT(beyond, 1000);
}

TEST(WideDouble, TheTopOfTheRangeAndZeros) {
  // 2 * max halved is max again; twice that is beyond.
  const WideDouble twice = WideDouble::of(kMax) + WideDouble::of(kMax);
  EXPECT_EQ(twice.halved().to_double(), kMax);
  EXPECT_EQ(twice.to_double(), kInf);
  EXPECT_EQ(twice.negated().to_double(), -kInf);
  // A zero stays a zero, with its sign, however it is scaled.
  EXPECT_EQ(bits(WideDouble::of(-0.0).scaled(5000).to_double()), bits(-0.0));
  EXPECT_EQ(bits((twice + twice.negated()).to_double()), bits(0.0));  // x - x is +0
  EXPECT_EQ(bits((WideDouble::of(-0.0) + WideDouble::of(-0.0)).to_double()), bits(-0.0));
  EXPECT_EQ(bits((WideDouble::of(-0.0) + WideDouble::of(0.0)).to_double()), bits(0.0));
  // A tiny operand beside a huge one is absorbed, whatever its own rounding.
  EXPECT_EQ((twice + WideDouble::of(1e-300)).halved().to_double(), kMax);
  // Below the range, to_double rounds to the subnormal grid.
  EXPECT_EQ(WideDouble::product(0x1.0p-1000, 0x1.8p-70).to_double(), 0x1.8p-1070);
}

TEST(WideDouble, OrderIsTotalOrderAcrossTheRange) {
  const WideDouble huge = WideDouble::of(kMax) + WideDouble::of(kMax);
  const std::vector<WideDouble> ascending{huge.negated(), WideDouble::of(-kMax), WideDouble::of(-1.0),
                                          WideDouble::of(-0x1.0p-1074), WideDouble::of(-0.0), WideDouble::of(0.0),
                                          WideDouble::of(0x1.0p-1074), WideDouble::of(1.0), WideDouble::of(kMax), huge};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(total_less(ascending[i], ascending[j]), i < j) << i << " " << j;
    }
  }
  EXPECT_TRUE(magnitude_less(WideDouble::of(-1.0), WideDouble::of(2.0)));
  EXPECT_FALSE(magnitude_less(WideDouble::of(-0.0), WideDouble::of(0.0)));
  EXPECT_TRUE(magnitude_less(WideDouble::of(0.0), WideDouble::of(-0x1.0p-1074)));
}

}  // namespace
