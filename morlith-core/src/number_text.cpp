/*
 * Formats doubles as text, starting from the shortest round-trip digits that std::to_chars writes
 * in scientific form. format_float always gives positional notation, moving the decimal point by
 * the exponent and padding with zeros. format_float_list_element switches to a compact scientific
 * form for very large or very small magnitudes and otherwise reuses format_float, adding ".0" to
 * integral text. Both spell NaN and the infinities by name and keep the minus sign of -0.0.
 */
#include "morlith_core/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "morlith_core/fatal.hpp"

namespace morlith_core {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  std::string text = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  // The sign was taken from signbit first, so -0.0 yields "-0".
  if (magnitude == 0.0) return text + "0";

  // Shortest round-trip digits in scientific form "d.ddde±x"; reposition them.
  std::array<char, 32> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific);
  if (ec != std::errc()) fatal("format_float: to_chars failed");
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e_pos = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent10 = std::atoi(std::string(scientific.substr(e_pos + 1)).c_str());

  // With value = 0.d1...dk * 10^e, e is one more than the scientific exponent.
  const long e = exponent10 + 1;
  const long k = static_cast<long>(digits.size());
  // For example, 1.5e-05 gives digits "15" and e = -4, so the text is "0." plus four zeros plus
  // "15", that is "0.000015".
  if (e <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-e), '0');
    text += digits;
  } else if (e < k) {
    text += digits.substr(0, static_cast<std::size_t>(e));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(e));
  } else {
    // Integral values land here: 1e16 gives digits "1" and e = 17, so sixteen zeros follow.
    text += digits;
    text.append(static_cast<std::size_t>(e - k), '0');
  }
  return text;
}

}  // namespace morlith_core

namespace morlith_core {

namespace {

// "d.ddde±xx" from to_chars, rewritten with the exponent bare: no plus sign
// and no leading zeros ("1.5e-05" -> "1.5e-5", "1e+16" -> "1e16").
std::string shortest_scientific(double magnitude) {
  std::array<char, 32> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific);
  if (ec != std::errc()) fatal("format_float_list_element: to_chars failed");
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e_pos = scientific.find('e');
  const int exponent10 = std::atoi(std::string(scientific.substr(e_pos + 1)).c_str());
  return std::string(scientific.substr(0, e_pos)) + "e" + std::to_string(exponent10);
}

}  // namespace

std::string format_float_list_element(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(value);
  // Magnitudes of at least 1e16, or nonzero and below 1e-4, use scientific form, because
  // positional text would be long.
  if (magnitude >= 1e16 || (magnitude != 0.0 && magnitude < 1e-4)) {
    std::string text = std::signbit(value) ? "-" : "";
    text += shortest_scientific(magnitude);
    return text;
  }
  std::string text = format_float(value);  // positional, sign included ("-0" for -0.0)
  // The ".0" keeps integral results readable as floats: "1" becomes "1.0" and "-0" becomes "-0.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace morlith_core
