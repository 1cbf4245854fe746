// The built-in data sets and their parser. Reference values: R's
// datasets::stackloss and robustbase::starsCYG (Rousseeuw & Leroy 1987).

#include "morlith/datasets.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "morlith_core/fatal.hpp"

namespace {

using morlith::datasets::parse_csv;

// Runs parse_csv and returns the text of the FatalError it throws, or "no failure" if it returns.
// This lets failure tests compare messages as plain strings. The parsed result is cast to void
// because only the throw matters here.
std::string fatal_message(std::string_view text, std::uint64_t n_features) {
  try {
    (void)parse_csv(text, n_features);
  } catch (const morlith_core::FatalError& error) {
    return error.what();
  }
  return "no failure";
}

// Each entry of rows holds the three design columns followed by the response, so column 3 is
// compared with y. Exact equality is sound because every value is a small integer.
TEST(Datasets, StacklossMatchesThePublishedTable) {
  const auto data = morlith::datasets::stackloss();
  ASSERT_EQ(data.x.rows(), 21);
  ASSERT_EQ(data.x.cols(), 3);
  ASSERT_EQ(data.y.size(), 21);
  const std::vector<std::vector<double>> rows = {
      {80, 27, 89, 42}, {80, 27, 88, 37}, {75, 25, 90, 37}, {62, 24, 87, 28}, {62, 22, 87, 18},
      {62, 23, 87, 18}, {62, 24, 93, 19}, {62, 24, 93, 20}, {58, 23, 87, 15}, {58, 18, 80, 14},
      {58, 18, 89, 14}, {58, 17, 88, 13}, {58, 18, 82, 11}, {58, 19, 93, 12}, {50, 18, 89, 8},
      {50, 18, 86, 7},  {50, 19, 72, 8},  {50, 19, 79, 8},  {50, 20, 80, 9},  {56, 20, 82, 15},
      {70, 20, 91, 15}};
  for (Eigen::Index i = 0; i < 21; ++i) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    for (Eigen::Index j = 0; j < 3; ++j) EXPECT_EQ(data.x(i, j), row[static_cast<std::size_t>(j)]) << i;
    EXPECT_EQ(data.y(i), row[3]) << i;
  }
}

// The data set has one design column (log.Te) and the response log.light. Exact comparison with
// literals requires the parser to return the same nearest double for each decimal as the compiler
// does.
TEST(Datasets, StarsCygMatchesThePublishedTable) {
  const auto data = morlith::datasets::stars_cyg();
  ASSERT_EQ(data.x.rows(), 47);
  ASSERT_EQ(data.x.cols(), 1);
  const std::vector<double> log_te = {
      4.37, 4.56, 4.26, 4.56, 4.30, 4.46, 3.84, 4.57, 4.26, 4.37, 3.49, 4.43, 4.48, 4.01, 4.29, 4.42,
      4.23, 4.42, 4.23, 3.49, 4.29, 4.29, 4.42, 4.49, 4.38, 4.42, 4.29, 4.38, 4.22, 3.48, 4.38, 4.56,
      4.45, 3.49, 4.23, 4.62, 4.53, 4.45, 4.53, 4.43, 4.38, 4.45, 4.50, 4.45, 4.55, 4.45, 4.42};
  const std::vector<double> log_light = {
      5.23, 5.74, 4.93, 5.74, 5.19, 5.46, 4.65, 5.27, 5.57, 5.12, 5.73, 5.45, 5.42, 4.05, 4.26, 4.58,
      3.94, 4.18, 4.18, 5.89, 4.38, 4.22, 4.42, 4.85, 5.02, 4.66, 4.66, 4.90, 4.39, 6.05, 4.42, 5.10,
      5.22, 6.29, 4.34, 5.62, 5.10, 5.22, 5.18, 5.57, 4.62, 5.06, 5.34, 5.34, 5.54, 4.98, 4.50};
  for (Eigen::Index i = 0; i < 47; ++i) {
    EXPECT_EQ(data.x(i, 0), log_te[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(data.y(i), log_light[static_cast<std::size_t>(i)]) << i;
  }
}

// The embedded texts must contain no carriage return and no space, and must end with a line feed.
// The header lines are matched in full.
TEST(Datasets, TextsEndEveryLineWithALineFeedAndHoldNoCarriageReturn) {
  for (const std::string_view text : {morlith::datasets::kStacklossCsv, morlith::datasets::kStarsCygCsv}) {
    EXPECT_TRUE(text.ends_with('\n'));
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_EQ(text.find(' '), std::string_view::npos);
  }
  EXPECT_TRUE(morlith::datasets::kStacklossCsv.starts_with("AIRFLOW,WATERTEMP,ACIDCONC,STACKLOSS\n"));
  EXPECT_TRUE(morlith::datasets::kStarsCygCsv.starts_with("log.Te,log.light\n"));
}

// The number of rows is taken from y, so x may be empty when n_features is 0. Each row has
// n_features design values followed by one response. The name becomes the test-name suffix through
// the lambda passed to the instantiation.
struct ParseCase {
  const char* name;
  std::string text;
  std::uint64_t n_features;
  std::vector<double> x;  // row-major
  std::vector<double> y;
};

class ParseCsv : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCsv, Parses) {
  const ParseCase& c = GetParam();
  const auto data = parse_csv(c.text, c.n_features);
  const auto n = static_cast<Eigen::Index>(c.y.size());
  ASSERT_EQ(data.x.rows(), n);
  ASSERT_EQ(data.x.cols(), static_cast<Eigen::Index>(c.n_features));
  ASSERT_EQ(data.y.size(), n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < data.x.cols(); ++j) {
      // Element (i, j) sits at i * cols + j in the row-major vector. For example, row 1, column 0
      // with one column is index 1.
      EXPECT_EQ(data.x(i, j), c.x[static_cast<std::size_t>(i * data.x.cols() + j)]);
    }
    EXPECT_EQ(data.y(i), c.y[static_cast<std::size_t>(i)]);
  }
}

// The first line is always dropped, whatever it holds. A final line feed is optional, and CRLF
// endings are accepted. Lines that are empty or hold only white space are skipped. White space
// around a field is trimmed, including the Unicode no-break, ideographic, line-separator and thin
// spaces. Empty text and a header alone both give zero rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCsv,
    testing::Values(
        ParseCase{"Plain", "a,b\n1,2\n3,4\n", 1, {1, 3}, {2, 4}},
        ParseCase{"HeaderIsSkippedWhateverItHolds", "not,a,header,at,all\n1,2\n", 1, {1}, {2}},
        ParseCase{"NoFinalLineFeed", "h\n1,2\n3,4", 1, {1, 3}, {2, 4}},
        ParseCase{"CrLf", "h\r\n1,2\r\n3,4\r\n", 1, {1, 3}, {2, 4}},
        ParseCase{"BlankAndWhiteLines", "h\n\n1,2\n   \n\t\n3,4\n\n", 1, {1, 3}, {2, 4}},
        ParseCase{"BlanksAroundFields", "h\n  1 ,\t2  \n", 1, {1}, {2}},
        ParseCase{"UnicodeWhiteSpace", "h\n\u00a01,2\u3000\n\u20283,\u20094\n", 1, {1, 3}, {2, 4}},
        ParseCase{"SignsFractionsExponents", "h\n-1.5,+2e3\n.25,1E-2\n", 1, {-1.5, 0.25}, {2000, 0.01}},
        ParseCase{"NearestDouble", "h\n0.1,4.37\n", 1, {0.1}, {4.37}},
        ParseCase{"HeaderOnly", "x1,x2,y\n", 2, {}, {}},
        ParseCase{"EmptyText", "", 2, {}, {}},
        ParseCase{"NoDesignColumns", "y\n5\n6\n", 0, {}, {5, 6}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The expected width is n_features + 1. Empty fields, a trailing comma and a doubled sign all
// count as non-numeric. The last case shows that a bad field in a later row is reported ahead of
// an earlier row's width mismatch.
TEST(ParseCsvFailures, AreFatalWithTheirMessages) {
  EXPECT_EQ(fatal_message("h\n1,2,3\n", 1), "dataset row width mismatch: expected 2 columns");
  EXPECT_EQ(fatal_message("h\n1\n", 1), "dataset row width mismatch: expected 2 columns");
  EXPECT_EQ(fatal_message("h\n1,2\n1,2,3,4\n", 2), "dataset row width mismatch: expected 3 columns");
  EXPECT_TRUE(fatal_message("h\n1,x\n", 1).starts_with("dataset field is not numeric: "));
  EXPECT_TRUE(fatal_message("h\n1,,2\n", 2).starts_with("dataset field is not numeric: "));
  EXPECT_TRUE(fatal_message("h\n1,2,\n", 2).starts_with("dataset field is not numeric: "));
  EXPECT_TRUE(fatal_message("h\n+-1,2\n", 1).starts_with("dataset field is not numeric: "));
  // every row is parsed before the widths are checked
  EXPECT_TRUE(fatal_message("h\n1,2,3\n1,x\n", 1).starts_with("dataset field is not numeric: "));
}

// Overflow yields ±infinity and underflow yields zero, not an error.
TEST(ParseCsvFailures, OutOfRangeNumbersRoundToTheNearestDouble) {
  const auto data = parse_csv("h\n1e999,-1e999\n1e-999,2\n", 1);
  EXPECT_EQ(data.x(0, 0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(data.y(0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(data.x(1, 0), 0.0);
}

// The row is changed in the returned copy, and a new call still yields the published 80. So no
// cached state is shared between calls.
TEST(Datasets, EveryCallParsesAfresh) {
  auto first = morlith::datasets::stackloss();
  first.x(0, 0) = -1.0;
  EXPECT_EQ(morlith::datasets::stackloss().x(0, 0), 80.0);
}

}  // namespace
