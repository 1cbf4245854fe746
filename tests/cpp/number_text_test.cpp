// The text forms of numbers: the positional form of messages and reprs, and
// the list-element form of the coefficient lists of regression reprs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "morlith_core/number_text.hpp"

namespace {

using morlith_core::format_float;
using morlith_core::format_float_list_element;

TEST(NumberText, ShortestPositional) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {2.0, "2"},
      {1.345, "1.345"},
      {0.5, "0.5"},
      {-3.25, "-3.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e-5, "0.00001"},
      {1e16, "10000000000000000"},
      {1e21, "1000000000000000000000"},
      {123.456, "123.456"},
      {0.0, "0"},
      {-0.0, "-0"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(NumberText, ExtremesArePositional) {
  EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(format_float(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
}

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
