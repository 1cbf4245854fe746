#pragma once
// Two small published regression data sets, built into the library as
// comma-separated texts and parsed afresh on every request.
//
//   stackloss(): Brownlee's stack-loss plant data, 21 observations; X holds air
//                flow, water temperature and acid concentration, y the stack loss.
//   stars_cyg(): the Hertzsprung–Russell diagram of the star cluster CYG OB1,
//                47 stars; X holds log.Te, y log.light. Cases 11, 20, 30 and 34
//                (1-based) are giant stars, the classical leverage outliers.
//
// Text format read by parse_csv: a header line (skipped, whatever it holds),
// then one observation per line, fields separated by commas; the last field of
// a row is y, the n_features before it form the row of X. Lines end in LF or
// CRLF; blank lines and blanks around lines and fields are ignored; each field
// is a decimal float read to the nearest double. Malformed text is a broken
// invariant (fatal), never a user error: the only texts parsed are ours.

#include <cstdint>
#include <string_view>

#include <Eigen/Core>

namespace morlith::datasets {

struct Dataset {
  Eigen::MatrixXd x;  // n × n_features
  Eigen::VectorXd y;  // n
};

// The built-in texts, exactly as stored.
extern const std::string_view kStacklossCsv;
extern const std::string_view kStarsCygCsv;

// Parses a data-set text. Fatal failures: "dataset field is not numeric: ..."
// and "dataset row width mismatch: expected {n_features + 1} columns".
Dataset parse_csv(std::string_view text, std::uint64_t n_features);

Dataset stackloss();  // 21 × 3 and 21
Dataset stars_cyg();  // 47 × 1 and 47

}  // namespace morlith::datasets
