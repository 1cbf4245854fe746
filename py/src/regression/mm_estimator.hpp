#pragma once
// MMEstimator: the Python face of regression MM-estimation. The object holds
// its settings (the seed may be absent and is then chosen at fit time),
// never changes, and may be shared between threads; fit() returns a
// RegressionFit. The S stage always runs at tol 1e-8 with 100 iterations and
// δ = sup ρ / 2 of its loss; `tol` and `max_iter` belong to the M stage.

#include <cstdint>
#include <optional>
#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"

namespace sarvek_py::regression {

struct MMEstimatorValue {
  static constexpr std::string_view class_name = "MMEstimator";
  std::optional<std::uint64_t> seed;
  dispatch::AnyLoss s_loss;
  dispatch::AnyLoss m_loss;
  std::uint64_t n_subsamples;
  double tol;
  std::uint64_t max_iter;
};

// The class, for module.cpp's registration list.
binding::PyRef mm_estimator_class(PyObject* module);

}  // namespace sarvek_py::regression
