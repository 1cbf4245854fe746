#include "morlith_core/order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "morlith_core/fatal.hpp"

namespace {

using morlith_core::median_in_place;
using morlith_core::total_less;

TEST(TotalOrder, RanksSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double ordered[] = {-std::nan(""), -inf, -1.0, -0.0, 0.0, 5e-324, 1.0, inf, std::nan("")};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(total_less(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(total_less(ordered[i + 1], ordered[i])) << i;
  }
}

TEST(Median, OddEvenAndNaNLast) {
  std::vector<double> odd{3.0, 1.0, 2.0};
  EXPECT_EQ(median_in_place(odd), 2.0);
  std::vector<double> even{4.0, 1.0, 3.0, 2.0};
  EXPECT_EQ(median_in_place(even), 2.5);
  std::vector<double> with_nan{std::nan(""), 1.0, 2.0};
  EXPECT_EQ(median_in_place(with_nan), 2.0);
  std::vector<double> empty;
  EXPECT_THROW(median_in_place(empty), morlith_core::FatalError);
}

}  // namespace
