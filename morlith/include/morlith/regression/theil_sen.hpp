#pragma once
// The Theil–Sen line y ≈ intercept + slope * x.
//
// slope     = median over pairs i < j with x[j] - x[i] != 0 of
//             (y[j] - y[i]) / (x[j] - x[i])
// intercept = median over i of y[i] - x[i] * slope
//
// Medians are taken in IEEE total order, as morlith::util::median. Only an
// exact zero difference (either sign) drops a pair; a NaN difference keeps it,
// so a NaN in x shows up as NaN slopes that sort to the end their sign bit
// selects. The n(n - 1)/2 slopes are held at once; a sample too large for
// that buffer fails with std::bad_alloc.

#include <span>

#include "morlith_core/result.hpp"

namespace morlith::regression {

struct TheilSenLine {
  double slope;
  double intercept;
};

// Errors, in the order tested: DimensionMismatch(len x, len y),
// InsufficientData(2, n) for fewer than two points, SingularMatrix when every
// pair has equal x.
morlith_core::Result<TheilSenLine> theil_sen(std::span<const double> x, std::span<const double> y);

}  // namespace morlith::regression
