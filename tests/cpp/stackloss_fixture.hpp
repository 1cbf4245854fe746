#pragma once
// Brownlee's stack-loss data (21 days of a nitric-acid plant), typed from the
// published table rather than read through morlith::datasets, so that the
// estimator tests do not lean on the data loader: air flow, cooling-water
// temperature, acid concentration; response stack loss.

#include <Eigen/Core>

namespace test_fixture {

inline constexpr double STACKLOSS[21][4] = {
    {80, 27, 89, 42}, {80, 27, 88, 37}, {75, 25, 90, 37}, {62, 24, 87, 28}, {62, 22, 87, 18}, {62, 23, 87, 18},
    {62, 24, 93, 19}, {62, 24, 93, 20}, {58, 23, 87, 15}, {58, 18, 80, 14}, {58, 18, 89, 14}, {58, 17, 88, 13},
    {58, 18, 82, 11}, {58, 19, 93, 12}, {50, 18, 89, 8},  {50, 18, 86, 7},  {50, 19, 72, 8},  {50, 19, 79, 8},
    {50, 20, 80, 9},  {56, 20, 82, 15}, {70, 20, 91, 15},
};

struct Regression {
  Eigen::MatrixXd x;  // intercept column first
  Eigen::VectorXd y;
};

// The regression of stack loss on the three regressors, with an intercept.
inline Regression stackloss_regression() {
  Regression data{Eigen::MatrixXd(21, 4), Eigen::VectorXd(21)};
  for (int i = 0; i < 21; ++i) {
    data.x.row(i) << 1.0, STACKLOSS[i][0], STACKLOSS[i][1], STACKLOSS[i][2];
    data.y[i] = STACKLOSS[i][3];
  }
  return data;
}

// The three regressors alone, 21 × 3.
inline Eigen::MatrixXd stackloss_regressors() {
  Eigen::MatrixXd x(21, 3);
  for (int i = 0; i < 21; ++i) x.row(i) << STACKLOSS[i][0], STACKLOSS[i][1], STACKLOSS[i][2];
  return x;
}

}  // namespace test_fixture
