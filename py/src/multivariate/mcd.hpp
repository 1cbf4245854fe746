#pragma once
// Mcd: the Python face of FAST-MCD. The object holds the library settings by
// value (with the reweighting quantile and, for seed=None, the default seed
// already filled in), never changes, and may be shared between threads;
// fit() returns an McdFit.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "morlith/multivariate/mcd.hpp"

namespace sarvek_py::multivariate {

struct McdValue {
  static constexpr std::string_view class_name = "Mcd";
  morlith::multivariate::mcd::Mcd settings;
};

// The class, for module.cpp's registration list.
binding::PyRef mcd_class(PyObject* module);

}  // namespace sarvek_py::multivariate
