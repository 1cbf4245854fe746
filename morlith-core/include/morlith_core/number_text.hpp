#pragma once
// The text form of numbers in messages and reprs.

#include <string>

namespace morlith_core {

// Shortest round-trip decimal of `value`, always positional (never an
// exponent): 2.0 -> "2", 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN",
// infinities -> "inf" / "-inf". The digits are those of Python's repr().
std::string format_float(double value);

}  // namespace morlith_core
