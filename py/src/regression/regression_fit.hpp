#pragma once
// RegressionFit: the Python result of MEstimator.fit, SEstimator.fit and
// MMEstimator.fit. It holds the library record whole and reports its arrays,
// scale, breakdown point and sampling theory.
//
// The record owns its loss, which is not promised to be shareable between
// threads, so this is the module's one thread-bound class: every use checks
// that it runs on the creating thread, and a release elsewhere abandons the
// record rather than destroying it on the wrong thread.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"
#include "morlith/estimator.hpp"

namespace sarvek_py::regression {

struct RegressionFitValue {
  static constexpr std::string_view class_name = "RegressionFit";
  static constexpr bool thread_bound = true;
  morlith::estimator::RegressionFit<dispatch::AnyLoss> fit;
};

// The class, for module.cpp's registration list.
binding::PyRef regression_fit_class(PyObject* module);

}  // namespace sarvek_py::regression
