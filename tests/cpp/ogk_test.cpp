#include "morlith/multivariate/ogk.hpp"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <cstdint>
#include <memory>
#include <span>

#include "morlith_core/scale/qn.hpp"
#include "stackloss_fixture.hpp"

namespace {

using morlith::multivariate::Ogk;
using morlith_core::ErrorKind;
using morlith_core::Result;
using morlith_core::RobustError;
using morlith_core::scale::Qn;

using test_fixture::stackloss_regressors;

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
    ASSERT_TRUE(ogk.fit(stackloss_regressors()));
    const std::uint64_t passes = n_iter == 0 ? 1 : n_iter;
    EXPECT_EQ(*scale.calls, passes * (3 + 3 * 2) + 3) << n_iter;
  }
}

TEST(Ogk, ScaleFailuresPassUnchanged) {
  // call 1: the first column; 4: the first pairwise sum; 5: its difference;
  // 10: the first column of the second pass; 21: the last final column
  for (const std::uint64_t fail_at : {1, 4, 5, 10, 21}) {
    const CountingScale scale{std::make_shared<std::uint64_t>(0), fail_at};
    const auto fit = Ogk<CountingScale>{scale, 2, 0.9, true}.fit(stackloss_regressors());
    ASSERT_FALSE(fit) << fail_at;
    EXPECT_EQ(fit.error().kind(), ErrorKind::NoConvergence);
    EXPECT_EQ(fit.error().message(), "solver did not converge within 4242 iterations");
  }
}

TEST(Ogk, ReweightingThatKeepsTooFewRowsFallsBackToTheRawEstimate) {
  // A quantile of 1e-9 puts the cut-off far inside every row.
  const Eigen::MatrixXd x = stackloss_regressors();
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
