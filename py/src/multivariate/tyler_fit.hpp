#pragma once
// TylerFit: the Python result of Tyler.fit. It holds the library record whole
// (centre, unit-determinant shape, distances) and hands out copies; it has no
// constructor of its own.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "morlith/multivariate/tyler.hpp"

namespace sarvek_py::multivariate {

struct TylerFitValue {
  static constexpr std::string_view class_name = "TylerFit";
  morlith::multivariate::tyler::TylerFit fit;
};

// The class, for module.cpp's registration list.
binding::PyRef tyler_fit_class(PyObject* module);

}  // namespace sarvek_py::multivariate
