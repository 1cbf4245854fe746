#pragma once
// LtsFit: the Python result of Lts.fit. It holds the library record whole and
// reports its arrays, subset, objective, coverage and breakdown point. Unlike
// RegressionFit it owns no loss, so it may be shared between threads.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "morlith/regression/lts.hpp"

namespace sarvek_py::regression {

struct LtsFitValue {
  static constexpr std::string_view class_name = "LtsFit";
  morlith::regression::LtsFit fit;
};

// The class, for module.cpp's registration list.
binding::PyRef lts_fit_class(PyObject* module);

}  // namespace sarvek_py::regression
