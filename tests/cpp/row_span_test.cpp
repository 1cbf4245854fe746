// RowSpan: whether rows span every dimension by more than their rounding.
// Rows on a hyperplane in exact arithmetic must fail, in any units and with
// any common offset; genuine sets as thin as double precision allows (a few
// rows beside gross outliers, samples from a population of condition number
// 1e13) must pass, and rows added one at a time must be judged as the same
// rows given at once.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/QR>

#include "multivariate/row_span.hpp"

namespace {

using morlith::multivariate::mcd::internal::RowSpan;

bool spans_at_once(const Eigen::MatrixXd& x) {
  RowSpan span(x.cols());
  std::vector<Eigen::Index> rest(static_cast<std::size_t>(x.rows() - 1));
  std::iota(rest.begin(), rest.end(), Eigen::Index{1});
  span.assign(x, 0, rest);
  return span.spans();
}

bool spans_row_by_row(const Eigen::MatrixXd& x) {
  RowSpan span(x.cols());
  span.reset(x.row(0));
  for (Eigen::Index i = 1; i < x.rows(); ++i) span.add(x.row(i));
  return span.spans() && span.may_span();
}

Eigen::MatrixXd normal(std::mt19937_64& draw, Eigen::Index n, Eigen::Index p) {
  std::normal_distribution<double> z;
  Eigen::MatrixXd x(n, p);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < p; ++j) x(i, j) = z(draw);
  }
  return x;
}

Eigen::VectorXd powers_of_two(std::mt19937_64& draw, Eigen::Index p) {
  Eigen::VectorXd units(p);
  for (Eigen::Index j = 0; j < p; ++j) units[j] = std::ldexp(1.0, static_cast<int>(draw() % 121) - 60);
  return units;
}

struct Case {
  std::string what;
  Eigen::MatrixXd x;
};

std::vector<Case> on_a_hyperplane(std::mt19937_64& draw) {
  std::vector<Case> cases;
  for (const Eigen::Index p : {2, 5, 12}) {
    for (const Eigen::Index n : {p + 1, 4 * p, Eigen::Index{400}}) {
      const std::string size = " p " + std::to_string(p) + " n " + std::to_string(n);
      Eigen::MatrixXd ints(n, p);
      for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index j = 0; j < p; ++j) ints(i, j) = static_cast<double>(draw() % 10);
      }
      ints.col(p - 1) = ints.col(0) + ints.col(p - 2);
      cases.push_back({"integer column sum" + size, ints});
      Eigen::MatrixXd sum = normal(draw, n, p);
      sum.col(p - 1) = sum.col(0) - sum.col(p - 2);
      cases.push_back({"float column difference" + size, sum});
      cases.push_back({"offset 1e6 and units 2^±60" + size,
                       (sum.array() + 1e6).matrix() * powers_of_two(draw, p).asDiagonal()});
      cases.push_back({"units 10^±12" + size, sum * Eigen::VectorXd::LinSpaced(p, -12, 12)
                                                          .unaryExpr([](double e) { return std::pow(10.0, e); })
                                                          .asDiagonal()});
      const Eigen::MatrixXd few = normal(draw, p, p);
      Eigen::MatrixXd repeated(n, p);
      for (Eigen::Index i = 0; i < n; ++i) repeated.row(i) = few.row(static_cast<Eigen::Index>(draw() % p));
      cases.push_back({"p distinct rows repeated" + size, repeated});
    }
  }
  return cases;
}

TEST(RowSpan, RowsOnAHyperplaneDoNotSpan) {
  std::mt19937_64 draw(11);
  for (const auto& c : on_a_hyperplane(draw)) {
    EXPECT_FALSE(spans_at_once(c.x)) << c.what;
    EXPECT_FALSE(spans_row_by_row(c.x)) << c.what;
  }
}

TEST(RowSpan, ThinGenuineSetsSpan) {
  std::mt19937_64 draw(12);
  for (int trial = 0; trial < 300; ++trial) {
    const Eigen::Index p = 1 + static_cast<Eigen::Index>(draw() % 8);
    // p + 1 rows, one or two of them 1e8 times further out than the rest.
    Eigen::MatrixXd gross = normal(draw, p + 1, p);
    gross.row(1 + static_cast<Eigen::Index>(draw() % static_cast<unsigned>(p))) *= 1e8;
    if (trial % 2 == 0) gross.row(0) *= 1e8;
    EXPECT_TRUE(spans_at_once(gross)) << trial;
    EXPECT_TRUE(spans_row_by_row(gross)) << trial;
  }
  for (int trial = 0; trial < 100; ++trial) {
    // 21 rows of a 20-variable Gaussian whose covariance has condition
    // number 1e13: thin by their number and by their population.
    const Eigen::Index p = 20;
    Eigen::VectorXd scale(p);
    for (Eigen::Index j = 0; j < p; ++j) scale[j] = std::pow(10.0, -6.5 * static_cast<double>(j) / (p - 1));
    const Eigen::MatrixXd mix = Eigen::HouseholderQR<Eigen::MatrixXd>(normal(draw, p, p)).householderQ();
    const Eigen::MatrixXd x = normal(draw, p + 1, p) * scale.asDiagonal() * mix;
    EXPECT_TRUE(spans_at_once(x)) << trial;
    EXPECT_TRUE(spans_row_by_row(x)) << trial;
  }
}

TEST(RowSpan, UnitsOfTheColumnsDoNotChangeTheAnswer) {
  std::mt19937_64 draw(13);
  std::vector<Case> cases = on_a_hyperplane(draw);
  for (int trial = 0; trial < 20; ++trial) cases.push_back({"normal", normal(draw, 12, 6)});
  for (const auto& c : cases) {
    for (int trial = 0; trial < 3; ++trial) {
      const Eigen::MatrixXd scaled = c.x * powers_of_two(draw, c.x.cols()).asDiagonal();
      EXPECT_EQ(spans_at_once(scaled), spans_at_once(c.x)) << c.what;
      EXPECT_EQ(spans_row_by_row(scaled), spans_row_by_row(c.x)) << c.what;
    }
  }
}

TEST(RowSpan, ColumnsAtTheLargestDoublesAreJudgedAsInTheirOwnUnits) {
  // Rows given at once and rows added one at a time (which meet the largest
  // values only when those rows arrive) must both count such columns in a
  // smaller power of two, or the sums of squares in R overflow.
  std::mt19937_64 draw(15);
  std::vector<Case> cases = on_a_hyperplane(draw);
  for (int trial = 0; trial < 20; ++trial) cases.push_back({"normal", normal(draw, 12, 6)});
  for (const auto& c : cases) {
    Eigen::MatrixXd huge = c.x;
    for (Eigen::Index j = 0; j < huge.cols(); ++j) {
      const double largest = huge.col(j).cwiseAbs().maxCoeff();
      if (draw() % 2 != 0 || largest == 0.0) continue;
      // The largest value to [2^1023, 2^1024): a factor 2^(1023 - e) may
      // itself overflow, so each value's exponent is moved instead.
      const int shift = 1023 - std::ilogb(largest);
      huge.col(j) = huge.col(j).unaryExpr([shift](double v) { return std::ldexp(v, shift); });
    }
    EXPECT_EQ(spans_at_once(huge), spans_at_once(c.x)) << c.what;
    EXPECT_EQ(spans_row_by_row(huge), spans_row_by_row(c.x)) << c.what;
  }
}

TEST(RowSpan, TooFewRowsOrAConstantVariableDoNotSpan) {
  std::mt19937_64 draw(14);
  Eigen::MatrixXd x = normal(draw, 4, 4);
  EXPECT_FALSE(spans_at_once(x));
  EXPECT_FALSE(spans_row_by_row(x));
  x = normal(draw, 40, 4);
  x.col(2).setConstant(0.1);
  EXPECT_FALSE(spans_at_once(x));
  EXPECT_FALSE(spans_row_by_row(x));
}

}  // namespace
