#pragma once
// Ogk: the Python face of the OGK estimate of location and scatter. The
// object holds the library settings (scale, n_iter, reweight, and the fixed
// reweighting quantile 0.9) by value, never changes, and may be shared between
// threads; fit() returns a ScatterFit.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"
#include "morlith/multivariate/ogk.hpp"

namespace sarvek_py::multivariate {

struct OgkValue {
  static constexpr std::string_view class_name = "Ogk";
  morlith::multivariate::Ogk<dispatch::AnyScale> settings;
};

// The class, for module.cpp's registration list.
binding::PyRef ogk_class(PyObject* module);

}  // namespace sarvek_py::multivariate
