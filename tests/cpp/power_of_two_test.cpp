#include "morlith_core/power_of_two.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using morlith_core::band_shift;
using morlith_core::ExponentBand;

TEST(BandShift, LeastShiftDownAndUpToOne) {
  const ExponentBand band{-511, 1021};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double magnitude;
    int shift;
  };
  const Case cases[] = {
      {0.0, 0},                    // nothing to move
      {inf, 0},                    // nor for a magnitude that is not finite
      {std::nan(""), 0},
      {1.0, 0},                    // inside the band, both edges included
      {std::ldexp(1.5, 1021), 0},
      {std::ldexp(1.0, -511), 0},
      {std::ldexp(1.0, 1022), -1}, // above: just down to the top
      {std::numeric_limits<double>::max(), -2},
      {std::ldexp(1.9, -512), 512},  // below: up to [1, 2)
      {5e-324, 1074},
  };
  for (const Case& c : cases) EXPECT_EQ(band_shift(c.magnitude, band), c.shift) << c.magnitude;
}

TEST(PowerOfTwo, LargestFiniteMagnitudeAndExactRescale) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> data{1.5, -inf, -3.25, std::nan(""), 2.0, -0.0};
  EXPECT_EQ(*morlith_core::largest_finite_magnitude(data, {}), 3.25);
  EXPECT_EQ(*morlith_core::largest_finite_magnitude(std::vector<double>{inf, std::nan("")}, {}), 0.0);

  std::vector<double> scaled = data;
  ASSERT_TRUE(morlith_core::scale_by_power_of_two(scaled, scaled, -1074, {}));
  ASSERT_TRUE(morlith_core::scale_by_power_of_two(scaled, scaled, 1074, {}));
  // Down by 2^1074 each value is rounded once to a whole number of the
  // smallest subnormals: 1.5 to even 2, -3.25 to -3; 2 comes back exactly.
  EXPECT_EQ(scaled[0], 2.0);
  EXPECT_EQ(scaled[1], -inf);
  EXPECT_EQ(scaled[2], -3.0);
  EXPECT_TRUE(std::isnan(scaled[3]));
  EXPECT_EQ(scaled[4], 2.0);
  EXPECT_TRUE(std::signbit(scaled[5]));
}

}  // namespace
