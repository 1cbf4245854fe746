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
// selects.
//
// Finite data get the line of this arithmetic with an exponent that cannot
// overflow: a difference of x or y that overflows, and a slope or an offset
// that does, is taken with room, from the data as given; a slope beyond the
// range is ranked as the infinity of its sign and, where it meets a finite
// one in the mean of the middle two, taken exactly. At the other end, y
// whose largest magnitude is below 2^-501 is raised by a power of two to
// just under 2^-500 and the line scaled back, so that small data's slopes
// and products do not round among the subnormal doubles (the intercept then
// takes the slope as it is at that scale, before a reported slope is
// rounded into them). So rescaling y by 2^k rescales slope and intercept by
// exactly 2^k while they are normal doubles, from the smallest data to the
// largest, and data with largest |y| from 2^-501 up whose differences,
// slopes and offsets stay in range keep their bits. A slope or intercept
// that is itself beyond the largest double fails with SingularMatrix, as
// all x equal does: x then barely differs for the y given, or the line
// passes x = 0 out of range. Data with an infinity and no NaN fail the same
// way when their line is not finite.
//
// Cost: quadratic time, O(n) memory. The slopes are never held at once: exact
// counting passes over all pairs narrow a bracket of slopes (placed from
// samples) until it holds the middle ranks and can be listed, usually in two
// passes (one when fewer than 4 Mi pairs exist); the slope and intercept are
// the very doubles the full list gives. More than 2^32 points fail with
// std::bad_alloc, as the pair count would overflow.

#include <cstdint>
#include <span>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith::regression {

struct TheilSenLine {
  double slope;
  double intercept;
};

// Errors, in the order tested: DimensionMismatch(len x, len y),
// InsufficientData(2, n) for fewer than two points, SingularMatrix when every
// pair has equal x, for finite data whose slope or intercept lies beyond the
// largest double, and for data with an infinity but no NaN whose slope or
// intercept is not finite; Interrupted when the caller asks to stop.
morlith_core::Result<TheilSenLine> theil_sen(std::span<const double> x, std::span<const double> y,
                                             morlith_core::Interrupt interrupt = {});

namespace internal {

// How far the slope search may go before it narrows: the defaults serve every
// caller; the unit tests shrink them to drive the narrowing steps on small
// samples.
struct SlopeSearchLimits {
  std::uint64_t listed = std::uint64_t{1} << 22;          // slopes held at most (32 MiB of keys)
  std::uint64_t first_sample = std::uint64_t{1} << 20;    // random pairs placing the first bracket
  std::uint64_t outside_sample = std::uint64_t{1} << 16;  // slopes kept outside a bracket
  std::uint64_t refining_draws = std::uint64_t{1} << 26;  // random pairs tightening the first bracket
};

morlith_core::Result<TheilSenLine> theil_sen_with_limits(std::span<const double> x, std::span<const double> y,
                                                         const SlopeSearchLimits& limits,
                                                         morlith_core::Interrupt interrupt = {});

}  // namespace internal

}  // namespace morlith::regression
