#pragma once
// MScatter: the Python face of the M-estimator of location and scatter. The
// object holds the library settings (loss, tol, max_iter) by value, never
// changes, and may be shared between threads; fit() returns a ScatterFit.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"
#include "morlith/multivariate/m_scatter.hpp"

namespace sarvek_py::multivariate {

struct MScatterValue {
  static constexpr std::string_view class_name = "MScatter";
  morlith::multivariate::MScatter<dispatch::AnyLoss> settings;
};

// The class, for module.cpp's registration list.
binding::PyRef m_scatter_class(PyObject* module);

}  // namespace sarvek_py::multivariate
