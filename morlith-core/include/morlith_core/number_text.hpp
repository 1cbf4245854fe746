#pragma once
// The text form of numbers in messages and reprs.

#include <string>

namespace morlith_core {

// Shortest round-trip decimal of `value`, always positional (never an
// exponent): 2.0 -> "2", 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN",
// infinities -> "inf" / "-inf". The digits are those of Python's repr().
std::string format_float(double value);

// One element of a coefficient list in a repr: the shortest round-trip digits,
// in scientific form ("1e16", "1.5e-5", "-2e-6") when |value| >= 1e16 or
// 0 < |value| < 1e-4, else positional with at least one fractional digit
// ("1.0", "0.5", "0.0001", "-0.0"); NaN -> "NaN", infinities -> "inf" /
// "-inf". Unlike format_float it keeps huge and tiny coefficients short and
// marks every element as a float, as Python's repr of a float would.
std::string format_float_list_element(double value);

}  // namespace morlith_core
