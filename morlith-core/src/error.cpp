/*
 * Builds the readable text of a RobustError by switching on its kind. The integer fields first_
 * and second_ are printed with std::to_string, and the double value_ with format_float, so a NaN
 * or infinite tuning constant, weight or quantile prints as "NaN" or "inf".
 */
#include "morlith_core/error.hpp"

#include "morlith_core/number_text.hpp"

namespace morlith_core {

std::string RobustError::message() const {
  using std::to_string;
  switch (kind_) {
    case ErrorKind::NoConvergence:
      return "solver did not converge within " + to_string(first_) + " iterations";
    case ErrorKind::SingularMatrix:
      return "design matrix is singular or rank-deficient";
    case ErrorKind::DegenerateScale:
      return "scale estimate is zero or non-finite (degenerate data)";
    case ErrorKind::InsufficientData:
      // Here first_ is the count that was needed and second_ the count that was supplied;
      // DimensionMismatch reads them the same way, as expected and actual length.
      return "insufficient data: needed " + to_string(first_) + ", got " + to_string(second_);
    case ErrorKind::InvalidTuning:
      return "invalid tuning constant: " + format_float(value_);
    case ErrorKind::SubsampleFailed:
      return "subsampling failed to produce a valid subset";
    case ErrorKind::DimensionMismatch:
      return "dimension mismatch: expected length " + to_string(first_) + ", got " + to_string(second_);
    case ErrorKind::InvalidWeight:
      return "invalid weight: " + format_float(value_) + " (weights must be finite and non-negative)";
    case ErrorKind::UnboundedRho:
      return "loss has unbounded \u03c1 (rho_sup is None); it cannot define an S-scale";
    case ErrorKind::Interrupted:
      return "interrupted";
    case ErrorKind::InvalidQuantile:
      return "invalid quantile: " + format_float(value_) + " (must lie in (0, 1))";
  }
  // Reached when kind_ matches none of the cases above.
  return "unknown error";
}

}  // namespace morlith_core
