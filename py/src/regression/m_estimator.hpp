#pragma once
// MEstimator: the Python face of regression M-estimation by IRLS. The object
// holds the library settings (loss, scale, tol, max_iter) by value, never
// changes, and may be shared between threads; fit() returns a RegressionFit.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"
#include "morlith/regression/m_estimator.hpp"

namespace sarvek_py::regression {

struct MEstimatorValue {
  static constexpr std::string_view class_name = "MEstimator";
  morlith::regression::MEstimator<dispatch::AnyLoss, dispatch::AnyScale> settings;
};

// The class, for module.cpp's registration list.
binding::PyRef m_estimator_class(PyObject* module);

}  // namespace sarvek_py::regression
