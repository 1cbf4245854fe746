#pragma once
// SEstimator: the Python face of regression S-estimation (FAST-S). The object
// holds its settings as given (δ and the seed may be absent and are then
// chosen at fit time), never changes, and may be shared between threads;
// fit() returns a RegressionFit. MMEstimator shares the defaults below.

#include <cstdint>
#include <optional>
#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"

namespace sarvek_py::regression {

// The seed of SEstimator and of MMEstimator's S stage when `seed` is None.
inline constexpr std::uint64_t S_DEFAULT_SEED = 0xFA575EED;  // 4200029933

// The biweight with c = 1.547: with δ = sup ρ / 2 a 50% breakdown S-scale.
dispatch::AnyLoss default_s_loss();

// δ = sup ρ / 2 of `loss`, or NaN for a loss without sup ρ (the fit then
// reports the unbounded loss).
double default_delta(const dispatch::AnyLoss& loss);

struct SEstimatorValue {
  static constexpr std::string_view class_name = "SEstimator";
  std::optional<double> delta;
  std::optional<std::uint64_t> seed;
  dispatch::AnyLoss loss;
  std::uint64_t n_subsamples;
  double tol;
  std::uint64_t max_iter;
};

// The class, for module.cpp's registration list.
binding::PyRef s_estimator_class(PyObject* module);

}  // namespace sarvek_py::regression
