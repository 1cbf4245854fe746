// The list-element text form used by the coefficient lists of regression reprs.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "morlith_core/number_text.hpp"

namespace {

using morlith_core::format_float_list_element;

struct Case {
  double value;
  const char* text;
};

TEST(FormatFloatListElement, TableOfForms) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      // positional, always with a fractional digit
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {-42.0, "-42.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e-4, "0.0001"},
      {-1e-4, "-0.0001"},
      {0.30000000000000004, "0.30000000000000004"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      // scientific beyond the positional range, bare exponent
      {1e16, "1e16"},
      {-1e16, "-1e16"},
      {1.5e-5, "1.5e-5"},
      {-2e-6, "-2e-6"},
      {9.999999999999999e-5, "9.999999999999999e-5"},
      {1.2345e20, "1.2345e20"},
      {1e100, "1e100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      // non-finite
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float_list_element(c.value), c.text) << c.text;
}

TEST(FormatFloatListElement, ShortestDigitsReadBack) {
  // Each text, read back by the C library, is the same double.
  const double values[] = {0.1 + 0.2, 1.0 / 3.0, -2.0 / 3.0 * 1e-7, 123456.789e12, 3.0e-4};
  for (const double v : values) {
    const std::string text = format_float_list_element(v);
    EXPECT_EQ(std::stod(text), v) << text;
  }
}

}  // namespace
