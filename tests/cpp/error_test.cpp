/*
 * Checks the exact message text of each RobustError factory, then that a Result holds either a
 * value or an error and throws FatalError when asked for a value it does not have.
 */
#include "morlith_core/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "morlith_core/result.hpp"

namespace {

using morlith_core::RobustError;

// Numbers in messages are printed in shortest form: 2.0 becomes "2", a NaN becomes "NaN", negative
// zero keeps its sign as "-0", and infinity becomes "inf". So a change of formatting shows up here
// before it reaches users.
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
      {RobustError::invalid_quantile(97.5), "invalid quantile: 97.5 (must lie in (0, 1))"},
      {RobustError::invalid_quantile(std::nan("")), "invalid quantile: NaN (must lie in (0, 1))"},
      {RobustError::invalid_quantile(1.0), "invalid quantile: 1 (must lie in (0, 1))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

// A Result converts to true only when it holds a value. Calling value() on a failed Result throws
// rather than returning something undefined, and error().kind() still reports the original
// ErrorKind.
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
