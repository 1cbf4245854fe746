#include "morlith/regression/subsample.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "interrupt_fixture.hpp"

namespace {

using morlith::regression::concentrate;
using morlith::regression::fast_resample;
using morlith::regression::ResampleConfig;
using morlith::regression::subsample::Candidate;
using morlith_core::ErrorKind;
using morlith_core::Result;
using morlith_core::RobustError;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

Eigen::VectorXd scalar(double v) { return Eigen::VectorXd::Constant(1, v); }

// ---- concentrate ----------------------------------------------------------

// A one-coefficient search: the criterion is |β| (or whatever `criterion`
// maps β to), each step multiplies β by `factor`. Counts its calls.
struct Toy {
  double factor = 0.5;
  int steps = 0;
  int evaluations = 0;
  int fail_step_at = -1;       // the step (counting from 0) that fails, if any
  int fail_objective_at = -1;  // the evaluation that fails, if any
  RobustError failure = RobustError::singular_matrix();
  double (*criterion)(double) = [](double b) { return std::abs(b); };

  auto objective() {
    return [this](const Eigen::VectorXd& beta) -> Result<double> {
      if (evaluations++ == fail_objective_at) return failure;
      return criterion(beta[0]);
    };
  }
  auto step() {
    return [this](const Eigen::VectorXd& beta) -> Result<Eigen::VectorXd> {
      if (steps++ == fail_step_at) return failure;
      return Eigen::VectorXd(beta * factor);
    };
  }
};

struct Concentrated {
  double beta;
  double criterion;
  int steps;
};

TEST(Concentrate, StoppingAndAcceptance) {
  const struct {
    const char* label;
    Toy toy;
    double beta0;
    std::uint64_t max_steps;
    double tol;
    Concentrated expected;
  } cases[] = {
      {"no steps: β₀ and its criterion", {}, -8.0, 0, 0.5, {-8.0, 8.0, 0}},
      // 8 → 4: tol · 8 = 4 ≥ |8 − 4|, equality stops.
      {"non-strict stop", {}, 8.0, 10, 0.5, {4.0, 4.0, 1}},
      {"never within tol: the budget ends it", {}, 8.0, 3, 0.49, {1.0, 1.0, 3}},
      {"a rising criterion is accepted", {.factor = 2.0}, 1.0, 2, 0.1, {4.0, 4.0, 2}},
      {"NaN tol never stops", {}, 8.0, 4, NaN, {0.5, 0.5, 4}},
      {"negative tol never stops", {}, 8.0, 4, -1.0, {0.5, 0.5, 4}},
      // c_prev = 0 stops only on an exactly zero new criterion: 1e300 · 0 = 0 < 1e-300, so a second step
      // is taken (and then 1e300 · 1e-300 ≥ 0 stops).
      {"zero criterion, tiny move", {.criterion = [](double b) { return b == 1.0 ? 0.0 : 1e-300; }}, 1.0, 3, 1e300,
       {0.25, 1e-300, 2}},
      {"zero criterion, zero move", {.criterion = [](double) { return 0.0; }}, 1.0, 3, 0.0, {0.5, 0.0, 1}},
      {"failed step keeps the last pair", {.fail_step_at = 1}, 8.0, 5, 0.0, {4.0, 4.0, 2}},
      {"failed criterion drops its step", {.fail_objective_at = 2}, 8.0, 5, 0.0, {4.0, 4.0, 2}},
      {"NaN criterion runs every step", {.criterion = [](double) { return NaN; }}, 8.0, 3, 1.0, {1.0, NaN, 3}},
  };
  for (auto c : cases) {
    const Result<Candidate> result = concentrate(scalar(c.beta0), c.toy.objective(), c.toy.step(), c.max_steps, c.tol);
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(result->coefficients[0], c.expected.beta) << c.label;
    if (std::isnan(c.expected.criterion)) {
      EXPECT_TRUE(std::isnan(result->criterion)) << c.label;
    } else {
      EXPECT_EQ(result->criterion, c.expected.criterion) << c.label;
    }
    EXPECT_EQ(c.toy.steps, c.expected.steps) << c.label;
  }
}

TEST(Concentrate, FailsOnlyOnTheStartOrAnInterrupt) {
  Toy bad_start{.fail_objective_at = 0};
  const auto start = concentrate(scalar(1.0), bad_start.objective(), bad_start.step(), 5, 0.0);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().kind(), ErrorKind::SingularMatrix);
  EXPECT_EQ(bad_start.steps, 0);

  Toy interrupted_step{.fail_step_at = 1, .failure = RobustError::interrupted()};
  const auto by_step = concentrate(scalar(1.0), interrupted_step.objective(), interrupted_step.step(), 5, 0.0);
  ASSERT_FALSE(by_step);
  EXPECT_EQ(by_step.error().kind(), ErrorKind::Interrupted);

  Toy interrupted_objective{.fail_objective_at = 1, .failure = RobustError::interrupted()};
  const auto by_objective =
      concentrate(scalar(1.0), interrupted_objective.objective(), interrupted_objective.step(), 5, 0.0);
  ASSERT_FALSE(by_objective);
  EXPECT_EQ(by_objective.error().kind(), ErrorKind::Interrupted);
}

// A step to non-finite coefficients whose criterion cannot be evaluated
// would come again from the same β: the pair before it can never be refined
// and must not come back as a concentrated result. An ordinary failure of the
// criterion keeps the last pair ("failed criterion drops its step" above),
// and a non-finite step with a criterion is accepted like any other.
TEST(Concentrate, AStepToNonFiniteCoefficientsWithoutACriterionFails) {
  Toy unjudged{.factor = INF, .fail_objective_at = 1, .failure = RobustError::degenerate_scale()};
  const auto failed = concentrate(scalar(1.0), unjudged.objective(), unjudged.step(), 5, 0.0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::DegenerateScale);

  Toy judged{.factor = INF, .criterion = [](double b) { return std::isfinite(b) ? std::abs(b) : NaN; }};
  const auto accepted = concentrate(scalar(1.0), judged.objective(), judged.step(), 2, 0.0);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->coefficients[0], INF);
  EXPECT_TRUE(std::isnan(accepted->criterion));
  EXPECT_EQ(judged.steps, 2);
}

TEST(Concentrate, AnInformedStepReceivesTheCurrentCriterion) {
  std::vector<double> seen;
  const auto objective = [](const Eigen::VectorXd& beta) -> Result<double> { return 10.0 * std::abs(beta[0]); };
  const auto step = [&](const Eigen::VectorXd& beta, double criterion) -> Result<Eigen::VectorXd> {
    seen.push_back(criterion);
    return Eigen::VectorXd(beta * 0.5);
  };
  const auto result = concentrate(scalar(8.0), objective, step, 3, 0.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(seen, (std::vector<double>{80.0, 40.0, 20.0}));
  EXPECT_EQ(result->criterion, 10.0);
}

// ---- fast_resample --------------------------------------------------------

struct Data {
  Eigen::MatrixXd x;
  Eigen::VectorXd y;
};

// A line with an intercept through seven points, two of them far off it.
Data seven_points() {
  const double t[] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const double v[] = {1.1, 2.9, 5.2, 6.8, 30.0, 11.1, -20.0};
  Data data{Eigen::MatrixXd(7, 2), Eigen::VectorXd(7)};
  for (int i = 0; i < 7; ++i) {
    data.x.row(i) << 1.0, t[i];
    data.y[i] = v[i];
  }
  return data;
}

// The least-median-of-squares criterion: the 4th smallest of 7 squared residuals.
double median_square(const Data& data, const Eigen::VectorXd& beta) {
  Eigen::VectorXd r = (data.y - data.x * beta).array().square();
  std::nth_element(r.data(), r.data() + 3, r.data() + r.size());
  return r[3];
}

struct Counting {
  const Data* data;
  int evaluations = 0;
  int steps = 0;
  auto objective() {
    return [this](const Eigen::VectorXd& beta) -> Result<double> {
      ++evaluations;
      return median_square(*data, beta);
    };
  }
  // Always fails: the candidates stay the elemental fits.
  auto step() {
    return [this](const Eigen::VectorXd&) -> Result<Eigen::VectorXd> {
      ++steps;
      return RobustError::singular_matrix();
    };
  }
};

ResampleConfig config(std::uint64_t n_subsamples, std::uint64_t max_iter = 50) {
  return ResampleConfig{1e-8, max_iter, n_subsamples, 5, 2};
}

TEST(FastResample, InputChecksInOrder) {
  const auto never = [](const Eigen::VectorXd&) -> Result<double> {
    ADD_FAILURE() << "objective called";
    return 0.0;
  };
  const auto no_step = [](const Eigen::VectorXd& b) -> Result<Eigen::VectorXd> { return b; };
  const struct {
    const char* label;
    Eigen::MatrixXd x;
    Eigen::VectorXd y;
    std::uint64_t n_subsamples;
    std::string message;
  } cases[] = {
      {"y length first", Eigen::MatrixXd::Ones(5, 0), Eigen::VectorXd::Ones(4), 0,
       "dimension mismatch: expected length 5, got 4"},
      {"no columns", Eigen::MatrixXd::Ones(5, 0), Eigen::VectorXd::Ones(5), 0,
       "design matrix is singular or rank-deficient"},
      {"fewer rows than columns", Eigen::MatrixXd::Ones(2, 3), Eigen::VectorXd::Ones(2), 0,
       "insufficient data: needed 3, got 2"},
      {"no subsamples wanted", Eigen::MatrixXd::Identity(3, 3), Eigen::VectorXd::Ones(3), 0,
       "subsampling failed to produce a valid subset"},
      {"every subset singular", Eigen::MatrixXd::Zero(1000, 2), Eigen::VectorXd::Ones(1000), 500,
       "subsampling failed to produce a valid subset"},
  };
  for (const auto& c : cases) {
    const auto result = fast_resample(c.x, c.y, 1, config(c.n_subsamples), never, no_step);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().message(), c.message) << c.label;
  }
}

TEST(FastResample, AttemptBudget) {
  using morlith::regression::subsample::internal::attempt_budget;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t n_subsamples, budget;
  } cases[] = {{1, 50}, {2, 50}, {3, 60}, {500, 10000}, {most / 20, (most / 20) * 20}, {most / 20 + 1, most}};
  for (const auto& c : cases) EXPECT_EQ(attempt_budget(c.n_subsamples), c.budget) << c.n_subsamples;
}

// The best elemental fit of the pairs of seven points, found by trying them
// all (the pairs through a row of non-finite response left out).
Candidate exhaustive_best(const Data& data) {
  Candidate best{Eigen::VectorXd(), INF};
  for (int i = 0; i < 7; ++i) {
    for (int j = i + 1; j < 7; ++j) {
      if (!std::isfinite(data.y[i]) || !std::isfinite(data.y[j])) continue;
      Eigen::Matrix2d a;
      a << data.x.row(i), data.x.row(j);
      const Eigen::Vector2d beta = a.partialPivLu().solve(Eigen::Vector2d(data.y[i], data.y[j]));
      const double c = median_square(data, beta);
      if (c < best.criterion) best = Candidate{beta, c};
    }
  }
  return best;
}

// 200 draws meet each of the 21 pairs (the chance to miss one is about 1e-4).
TEST(FastResample, FindsTheExhaustiveBestOfTheElementalFits) {
  const Data data = seven_points();
  const Candidate best = exhaustive_best(data);
  Counting counting{&data};
  const auto result = fast_resample(data.x, data.y, 17, config(200), counting.objective(), counting.step());
  ASSERT_TRUE(result);
  EXPECT_NEAR(result->criterion, best.criterion, 1e-12 * (1.0 + best.criterion));
  EXPECT_TRUE(result->coefficients.isApprox(best.coefficients, 1e-12)) << result->coefficients.transpose();
}

// An elemental fit through an infinite response has non-finite coefficients
// and a NaN criterion, of either sign: x86 computes ∞ − ∞ as the negative
// default NaN, which total order would rank before every number. Here more
// than a quarter of the 200 candidates are such fits, enough to fill every
// refinement slot; ranked after every number instead, they leave the search to find the
// best of the other pairs.
TEST(FastResample, NaNCriteriaOfEitherSignRankAfterEveryNumber) {
  Data data = seven_points();
  data.y[4] = INF;
  const Candidate best = exhaustive_best(data);
  const auto no_step = [](const Eigen::VectorXd&) -> Result<Eigen::VectorXd> { return RobustError::singular_matrix(); };
  for (const double nan : {NaN, -NaN}) {
    const auto objective = [&](const Eigen::VectorXd& beta) -> Result<double> {
      return beta.allFinite() ? median_square(data, beta) : nan;
    };
    const auto result = fast_resample(data.x, data.y, 17, config(200), objective, no_step);
    ASSERT_TRUE(result) << nan;
    EXPECT_NEAR(result->criterion, best.criterion, 1e-12 * (1.0 + best.criterion)) << nan;
    EXPECT_TRUE(result->coefficients.isApprox(best.coefficients, 1e-12)) << nan;
  }
}

TEST(FastResample, CountsElementalFitsAndRefinesTheBestFew) {
  const Data data = seven_points();
  const struct {
    const char* label;
    std::uint64_t n_subsamples;
    std::uint64_t max_iter;
    int evaluations;  // one per candidate, then one re-evaluation per refined candidate
  } cases[] = {
      {"ten candidates, five refined", 10, 50, 15},
      {"three candidates, all refined", 3, 50, 6},
      {"max_iter 0 re-evaluates only", 10, 0, 15},
  };
  for (const auto& c : cases) {
    Counting counting{&data};
    const auto result = fast_resample(data.x, data.y, 3, config(c.n_subsamples, c.max_iter), counting.objective(),
                                      counting.step());
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(counting.evaluations, c.evaluations) << c.label;
  }
  // A candidate whose first evaluation fails still counts: seven attempts, no candidate.
  int evaluations = 0;
  const auto failing = [&](const Eigen::VectorXd&) -> Result<double> {
    ++evaluations;
    return RobustError::degenerate_scale();
  };
  Counting counting{&data};
  const auto result = fast_resample(data.x, data.y, 3, config(7), failing, counting.step());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::SubsampleFailed);
  EXPECT_EQ(evaluations, 7);
}

// The exact fit through the rows that substream(seed, attempt) draws.
Eigen::VectorXd elemental_fit(const Data& data, std::uint64_t seed, std::uint64_t attempt) {
  const auto p = static_cast<std::size_t>(data.x.cols());
  const std::vector<std::size_t> rows =
      morlith::util::substream(seed, attempt).distinct_indices(static_cast<std::size_t>(data.x.rows()), p);
  Eigen::MatrixXd a(p, p);
  Eigen::VectorXd b(p);
  for (std::size_t k = 0; k < p; ++k) {
    a.row(static_cast<Eigen::Index>(k)) = data.x.row(static_cast<Eigen::Index>(rows[k]));
    b[static_cast<Eigen::Index>(k)] = data.y[static_cast<Eigen::Index>(rows[k])];
  }
  return a.partialPivLu().solve(b);
}

TEST(FastResample, TiesGoToTheEarliestAndNonFiniteCriteriaNeverWin) {
  const Data data = seven_points();
  const auto no_step = [](const Eigen::VectorXd&) -> Result<Eigen::VectorXd> { return RobustError::singular_matrix(); };
  const auto flat = [](const Eigen::VectorXd&) -> Result<double> { return 1.0; };
  const auto tied = fast_resample(data.x, data.y, 11, config(10), flat, no_step);
  ASSERT_TRUE(tied);
  EXPECT_TRUE(tied->coefficients.isApprox(elemental_fit(data, 11, 0), 1e-12));

  for (const double value : {NaN, INF}) {
    const auto objective = [value](const Eigen::VectorXd&) -> Result<double> { return value; };
    const auto result = fast_resample(data.x, data.y, 11, config(10), objective, no_step);
    ASSERT_FALSE(result) << value;
    EXPECT_EQ(result.error().kind(), ErrorKind::SubsampleFailed);
  }
}

TEST(FastResample, SquareDesignsAreFittedExactly) {
  const Data data{Eigen::MatrixXd{{1.0, 2.0, 0.5}, {1.0, -1.0, 3.0}, {1.0, 0.0, -2.0}}, Eigen::Vector3d(3.0, -1.0, 2.0)};
  const Eigen::VectorXd exact = data.x.partialPivLu().solve(data.y);
  const auto sum_of_squares = [&](const Eigen::VectorXd& beta) -> Result<double> {
    return (data.y - data.x * beta).squaredNorm();
  };
  const auto identity = [](const Eigen::VectorXd& beta) -> Result<Eigen::VectorXd> { return beta; };
  for (std::uint64_t attempt = 0; attempt < 5; ++attempt) {
    EXPECT_TRUE(elemental_fit(data, 4, attempt).isApprox(exact, 1e-12));
  }
  const auto result = fast_resample(data.x, data.y, 4, config(5), sum_of_squares, identity);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->coefficients.isApprox(exact, 1e-12));
  EXPECT_LT(result->criterion, 1e-24);
}

// Attempts are independent units: run in any order, each with its own
// scratch, they produce what the serial search produces; a whole search is
// repeatable for a seed.
TEST(FastResample, AttemptsDependOnlyOnSeedAndIndex) {
  using morlith::regression::subsample::ElementalScratch;
  using morlith::regression::subsample::run_attempt;
  const Data data = seven_points();
  auto objective = [&](const Eigen::VectorXd& beta) -> Result<double> { return median_square(data, beta); };
  auto step = [&](const Eigen::VectorXd& beta) -> Result<Eigen::VectorXd> { return Eigen::VectorXd(beta * 0.999); };
  const ResampleConfig settings = config(20);
  std::vector<Candidate> forward;
  ElementalScratch shared(2);
  for (std::uint64_t a = 0; a < 12; ++a) {
    const auto outcome = run_attempt(data.x, data.y, 9, a, settings, objective, step, shared);
    ASSERT_TRUE(outcome && outcome->counted && outcome->candidate);
    forward.push_back(*outcome->candidate);
  }
  for (std::uint64_t a = 12; a-- > 0;) {
    ElementalScratch own(2);
    const auto outcome = run_attempt(data.x, data.y, 9, a, settings, objective, step, own);
    ASSERT_TRUE(outcome && outcome->candidate);
    EXPECT_EQ(outcome->candidate->coefficients, forward[a].coefficients) << a;
    EXPECT_EQ(outcome->candidate->criterion, forward[a].criterion) << a;
  }
  const auto first = fast_resample(data.x, data.y, 9, settings, objective, step);
  const auto second = fast_resample(data.x, data.y, 9, settings, objective, step);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->coefficients, second->coefficients);
}

TEST(FastResample, StopsWhenInterrupted) {
  Eigen::MatrixXd x(2000, 3);
  Eigen::VectorXd y(2000);
  for (int i = 0; i < 2000; ++i) {
    x.row(i) << 1.0, std::sin(i), std::cos(3.0 * i);
    y[i] = std::sin(7.0 * i);
  }
  const auto objective = [&](const Eigen::VectorXd& beta) -> Result<double> { return (y - x * beta).norm(); };
  const auto step = [](const Eigen::VectorXd& beta) -> Result<Eigen::VectorXd> { return beta; };
  test_fixture::StopAtFirstPoll stop;
  const auto result = fast_resample(x, y, 1, config(500), objective, step, stop.token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Interrupted);
  EXPECT_EQ(stop.polls(), 1);
}

}  // namespace
