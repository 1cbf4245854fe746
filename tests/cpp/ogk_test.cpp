#include "morlith/multivariate/ogk.hpp"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <cstdint>
#include <memory>
#include <span>

#include "morlith_core/scale/qn.hpp"

namespace {

using morlith::multivariate::Ogk;
using morlith_core::ErrorKind;
using morlith_core::Result;
using morlith_core::RobustError;
using morlith_core::scale::Qn;

// Brownlee's stack-loss regressors: air flow, water temperature, acid
// concentration.
constexpr double STACKLOSS[21][3] = {
    {80, 27, 89}, {80, 27, 88}, {75, 25, 90}, {62, 24, 87}, {62, 22, 87}, {62, 23, 87}, {62, 24, 93},
    {62, 24, 93}, {58, 23, 87}, {58, 18, 80}, {58, 18, 89}, {58, 17, 88}, {58, 18, 82}, {58, 19, 93},
    {50, 18, 89}, {50, 18, 86}, {50, 19, 72}, {50, 19, 79}, {50, 20, 80}, {56, 20, 82}, {70, 20, 91},
};

Eigen::MatrixXd stackloss() {
  Eigen::MatrixXd x(21, 3);
  for (int i = 0; i < 21; ++i) x.row(i) << STACKLOSS[i][0], STACKLOSS[i][1], STACKLOSS[i][2];
  return x;
}

// Qn that counts its calls and fails with a marker error on call `fail_at`
// (counting from 1; 0 never fails).
struct CountingScale {
  std::shared_ptr<std::uint64_t> calls = std::make_shared<std::uint64_t>(0);
  std::uint64_t fail_at = 0;

  Result<double> scale(std::span<const double> data) const {
    if (++*calls == fail_at) return RobustError::no_convergence(4242);
    return Qn(2.2219, true).scale(data);
  }
};

TEST(Ogk, ScaleIsCalledPerColumnAndPerPairwiseSumAndDifference) {
  // per pass p columns and p(p − 1) sums and differences, then p final columns
  for (const std::uint64_t n_iter : {0, 1, 2, 3}) {
    const CountingScale scale;
    const Ogk<CountingScale> ogk{scale, n_iter, 0.9, false};
    ASSERT_TRUE(ogk.fit(stackloss()));
    const std::uint64_t passes = n_iter == 0 ? 1 : n_iter;
    EXPECT_EQ(*scale.calls, passes * (3 + 3 * 2) + 3) << n_iter;
  }
}

TEST(Ogk, ScaleFailuresPassUnchanged) {
  // call 1: the first column; 4: the first pairwise sum; 5: its difference;
  // 10: the first column of the second pass; 21: the last final column
  for (const std::uint64_t fail_at : {1, 4, 5, 10, 21}) {
    const CountingScale scale{std::make_shared<std::uint64_t>(0), fail_at};
    const auto fit = Ogk<CountingScale>{scale, 2, 0.9, true}.fit(stackloss());
    ASSERT_FALSE(fit) << fail_at;
    EXPECT_EQ(fit.error().kind(), ErrorKind::NoConvergence);
    EXPECT_EQ(fit.error().message(), "solver did not converge within 4242 iterations");
  }
}

TEST(Ogk, ReweightingThatKeepsTooFewRowsFallsBackToTheRawEstimate) {
  // A quantile of 1e-9 puts the cut-off far inside every row.
  const Eigen::MatrixXd x = stackloss();
  const Ogk<Qn> ogk{Qn(2.2219, true), 2, 1e-9, true};
  const auto raw = ogk.raw(x);
  const auto fit = ogk.fit(x);
  ASSERT_TRUE(raw && fit);
  EXPECT_EQ(fit->location, raw->location);
  EXPECT_EQ(fit->scatter, raw->scatter);
  EXPECT_EQ(fit->weights, Eigen::VectorXd::Ones(21));
  const Eigen::LLT<Eigen::MatrixXd> cholesky(raw->scatter);
  for (int i = 0; i < 21; ++i) {
    const Eigen::VectorXd centred = x.row(i).transpose() - raw->location;
    EXPECT_NEAR(fit->distances[i], std::sqrt(centred.dot(cholesky.solve(centred))), 1e-12) << i;
  }

  // the usual quantile keeps at least half of the rows and reweights
  const auto reweighted = Ogk<Qn>{Qn(2.2219, true), 2, 0.9, true}.fit(x);
  ASSERT_TRUE(reweighted);
  EXPECT_NE(reweighted->scatter, raw->scatter);
}

}  // namespace
