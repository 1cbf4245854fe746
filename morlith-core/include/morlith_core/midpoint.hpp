#pragma once
// The midpoint of two doubles, (a + b) * 0.5, without overflow.
//
// A finite a + b overflows only when both values are huge: each is at least
// 2^970 in magnitude, since the other is at most the largest double and the
// sum must pass it by half an ulp (2^970). Halving each first is then exact,
// and a * 0.5 + b * 0.5 is the rounded sum halved, as if the exponent had
// room for it. Everywhere else the sum comes first, as the median rule
// writes it: a midpoint that does not overflow keeps its bits, small values
// included, which halving first would round in the subnormal range. An
// infinite or NaN operand gives the very double (a + b) * 0.5 gives.

#include <cmath>

namespace morlith_core {

inline double midpoint(double a, double b) {
  const double sum = a + b;
  return std::isinf(sum) ? a * 0.5 + b * 0.5 : sum * 0.5;
}

}  // namespace morlith_core
