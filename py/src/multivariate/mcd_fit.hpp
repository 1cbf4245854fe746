#pragma once
// McdFit: the Python result of Mcd.fit. It holds the library record whole
// and reads it out; the class is immutable and may be shared between threads.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "morlith/multivariate/mcd.hpp"

namespace sarvek_py::multivariate {

struct McdFitValue {
  static constexpr std::string_view class_name = "McdFit";
  morlith::multivariate::mcd::McdFit fit;
};

// The class, for module.cpp's registration list.
binding::PyRef mcd_fit_class(PyObject* module);

}  // namespace sarvek_py::multivariate
