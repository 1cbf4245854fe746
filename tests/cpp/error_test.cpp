#include "morlith_core/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "morlith_core/number_text.hpp"
#include "morlith_core/result.hpp"

namespace {

using morlith_core::format_float;
using morlith_core::RobustError;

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

TEST(RobustError, Messages) {
  const struct {
    RobustError error;
    std::string message;
  } cases[] = {
      {RobustError::no_convergence(0), "solver did not converge within 0 iterations"},
      {RobustError::singular_matrix(), "design matrix is singular or rank-deficient"},
      {RobustError::degenerate_scale(), "scale estimate is zero or non-finite (degenerate data)"},
      {RobustError::insufficient_data(2, 1), "insufficient data: needed 2, got 1"},
      {RobustError::invalid_tuning(2.0), "invalid tuning constant: 2"},
      {RobustError::invalid_tuning(std::nan("")), "invalid tuning constant: NaN"},
      {RobustError::invalid_tuning(-0.0), "invalid tuning constant: -0"},
      {RobustError::invalid_tuning(std::numeric_limits<double>::infinity()), "invalid tuning constant: inf"},
      {RobustError::subsample_failed(), "subsampling failed to produce a valid subset"},
      {RobustError::dimension_mismatch(5, 4), "dimension mismatch: expected length 5, got 4"},
      {RobustError::invalid_weight(-1.5), "invalid weight: -1.5 (weights must be finite and non-negative)"},
      {RobustError::unbounded_rho(), "loss has unbounded \xcf\x81 (rho_sup is None); it cannot define an S-scale"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(Result, HoldsValueOrError) {
  const morlith_core::Result<double> ok = 1.5;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 1.5);
  const morlith_core::Result<double> failed = RobustError::degenerate_scale();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), morlith_core::ErrorKind::DegenerateScale);
  EXPECT_THROW((void)failed.value(), morlith_core::FatalError);
}

}  // namespace
