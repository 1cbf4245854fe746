#pragma once
// RobustError: the one failure value of the numerical libraries.
//
// Every fallible operation returns its result or exactly one RobustError.
// An error is a kind plus a small fixed payload; it owns no heap storage and
// is freely copied. Its only text form is `message()`, which is what a user
// ultimately sees.

#include <cstdint>
#include <string>

namespace morlith_core {

// The tag values are part of the error's identity and never change.
enum class ErrorKind : std::uint64_t {
  NoConvergence = 0,
  SingularMatrix = 1,
  DegenerateScale = 2,
  InsufficientData = 3,
  InvalidTuning = 4,
  SubsampleFailed = 5,
  DimensionMismatch = 6,
  InvalidWeight = 7,
  UnboundedRho = 8,
  // Not a failure of the data: the caller asked the computation to stop (see
  // interrupt.hpp). The Python edge raises the caller's own exception for it.
  Interrupted = 9,
  // A probability given where (0, 1) is the only meaningful range; most often
  // a percentage typed for a fraction.
  InvalidQuantile = 10,
};

class RobustError final {
 public:
  static constexpr RobustError no_convergence(std::uint64_t iterations) {
    return RobustError(ErrorKind::NoConvergence, iterations, 0, 0.0);
  }
  static constexpr RobustError singular_matrix() {
    return RobustError(ErrorKind::SingularMatrix, 0, 0, 0.0);
  }
  static constexpr RobustError degenerate_scale() {
    return RobustError(ErrorKind::DegenerateScale, 0, 0, 0.0);
  }
  static constexpr RobustError insufficient_data(std::uint64_t needed, std::uint64_t got) {
    return RobustError(ErrorKind::InsufficientData, needed, got, 0.0);
  }
  static constexpr RobustError invalid_tuning(double value) {
    return RobustError(ErrorKind::InvalidTuning, 0, 0, value);
  }
  static constexpr RobustError subsample_failed() {
    return RobustError(ErrorKind::SubsampleFailed, 0, 0, 0.0);
  }
  static constexpr RobustError dimension_mismatch(std::uint64_t expected, std::uint64_t got) {
    return RobustError(ErrorKind::DimensionMismatch, expected, got, 0.0);
  }
  static constexpr RobustError invalid_weight(double value) {
    return RobustError(ErrorKind::InvalidWeight, 0, 0, value);
  }
  static constexpr RobustError unbounded_rho() {
    return RobustError(ErrorKind::UnboundedRho, 0, 0, 0.0);
  }
  static constexpr RobustError interrupted() {
    return RobustError(ErrorKind::Interrupted, 0, 0, 0.0);
  }
  static constexpr RobustError invalid_quantile(double value) {
    return RobustError(ErrorKind::InvalidQuantile, 0, 0, value);
  }

  constexpr ErrorKind kind() const { return kind_; }

  // The user-facing text, with counts in decimal and floats in the shortest
  // positional form of format_float().
  std::string message() const;

 private:
  constexpr RobustError(ErrorKind kind, std::uint64_t first, std::uint64_t second, double value)
      : kind_(kind), first_(first), second_(second), value_(value) {}

  ErrorKind kind_;
  std::uint64_t first_;   // iterations, needed or expected
  std::uint64_t second_;  // got
  double value_;          // the rejected tuning constant, weight or quantile
};

}  // namespace morlith_core
