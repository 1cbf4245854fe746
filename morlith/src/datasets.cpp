#include "morlith/datasets.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "morlith_core/fatal.hpp"

namespace morlith::datasets {

// Brownlee (1965), Statistical Theory and Methodology in Science and
// Engineering: 21 days of a plant oxidising ammonia to nitric acid.
const std::string_view kStacklossCsv =
    "AIRFLOW,WATERTEMP,ACIDCONC,STACKLOSS\n"
    "80,27,89,42\n"
    "80,27,88,37\n"
    "75,25,90,37\n"
    "62,24,87,28\n"
    "62,22,87,18\n"
    "62,23,87,18\n"
    "62,24,93,19\n"
    "62,24,93,20\n"
    "58,23,87,15\n"
    "58,18,80,14\n"
    "58,18,89,14\n"
    "58,17,88,13\n"
    "58,18,82,11\n"
    "58,19,93,12\n"
    "50,18,89,8\n"
    "50,18,86,7\n"
    "50,19,72,8\n"
    "50,19,79,8\n"
    "50,20,80,9\n"
    "56,20,82,15\n"
    "70,20,91,15\n";

// Humphreys (1978) via Rousseeuw & Leroy (1987), Robust Regression and Outlier
// Detection, table 3 of chapter 2: the star cluster CYG OB1.
const std::string_view kStarsCygCsv =
    "log.Te,log.light\n"
    "4.37,5.23\n"
    "4.56,5.74\n"
    "4.26,4.93\n"
    "4.56,5.74\n"
    "4.3,5.19\n"
    "4.46,5.46\n"
    "3.84,4.65\n"
    "4.57,5.27\n"
    "4.26,5.57\n"
    "4.37,5.12\n"
    "3.49,5.73\n"
    "4.43,5.45\n"
    "4.48,5.42\n"
    "4.01,4.05\n"
    "4.29,4.26\n"
    "4.42,4.58\n"
    "4.23,3.94\n"
    "4.42,4.18\n"
    "4.23,4.18\n"
    "3.49,5.89\n"
    "4.29,4.38\n"
    "4.29,4.22\n"
    "4.42,4.42\n"
    "4.49,4.85\n"
    "4.38,5.02\n"
    "4.42,4.66\n"
    "4.29,4.66\n"
    "4.38,4.9\n"
    "4.22,4.39\n"
    "3.48,6.05\n"
    "4.38,4.42\n"
    "4.56,5.1\n"
    "4.45,5.22\n"
    "3.49,6.29\n"
    "4.23,4.34\n"
    "4.62,5.62\n"
    "4.53,5.1\n"
    "4.45,5.22\n"
    "4.53,5.18\n"
    "4.43,5.57\n"
    "4.38,4.62\n"
    "4.45,5.06\n"
    "4.5,5.34\n"
    "4.45,5.34\n"
    "4.55,5.54\n"
    "4.45,4.98\n"
    "4.42,4.5\n";

namespace {

// Decodes the UTF-8 code point that starts at `at` (its byte length in `size`);
// bytes that do not form one decode as themselves, which is never white space.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& size) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    size = 1;
    return lead;
  }
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      size = 1;
      return lead;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  size = length;
  return code;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The start of the last code point ending at `end` (exclusive).
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t size = 0;
  while (begin < text.size() && is_white_space(decode_at(text, begin, size))) begin += size;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (start < begin || !is_white_space(decode_at(text, start, size)) || start + size != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The lines after the header: LF or CRLF ends a line; a final line needs no LF.
std::vector<std::string_view> data_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  bool header = true;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      header = false;
      continue;
    }
    line = trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A decimal float with an optional sign, fraction and exponent, to the
// nearest double.
double parse_field(std::string_view field) {
  if (field.empty()) morlith_core::fatal("dataset field is not numeric: cannot parse float from empty string");
  std::string_view number = field;
  const bool plus = number.front() == '+';
  if (plus) number.remove_prefix(1);  // from_chars takes a minus sign only
  if (number.empty() || (plus && number.front() == '-')) {
    morlith_core::fatal("dataset field is not numeric: invalid float literal");
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) morlith_core::fatal("dataset field is not numeric: invalid float literal");
  if (error == std::errc()) return value;
  // Beyond the double range: strtod rounds to infinity or zero, as the
  // nearest-double rule asks.
  if (error == std::errc::result_out_of_range) return std::strtod(std::string(number).c_str(), nullptr);
  morlith_core::fatal("dataset field is not numeric: invalid float literal");
}

std::vector<double> parse_row(std::string_view line) {
  std::vector<double> row;
  while (true) {
    const std::size_t comma = line.find(',');
    row.push_back(parse_field(trim(line.substr(0, comma))));
    if (comma == std::string_view::npos) return row;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

Dataset parse_csv(std::string_view text, std::uint64_t n_features) {
  std::vector<std::vector<double>> rows;
  for (const std::string_view line : data_lines(text)) rows.push_back(parse_row(line));
  for (const auto& row : rows) {
    if (row.size() != n_features + 1) {
      morlith_core::fatal("dataset row width mismatch: expected " + std::to_string(n_features + 1) + " columns");
    }
  }
  const auto n = static_cast<Eigen::Index>(rows.size());
  const auto p = static_cast<Eigen::Index>(n_features);
  Dataset data{Eigen::MatrixXd(n, p), Eigen::VectorXd(n)};
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    for (Eigen::Index j = 0; j < p; ++j) data.x(i, j) = row[static_cast<std::size_t>(j)];
    data.y(i) = row[static_cast<std::size_t>(p)];
  }
  return data;
}

Dataset stackloss() { return parse_csv(kStacklossCsv, 3); }
Dataset stars_cyg() { return parse_csv(kStarsCygCsv, 1); }

}  // namespace morlith::datasets
