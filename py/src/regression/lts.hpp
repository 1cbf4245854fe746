#pragma once
// Lts: the Python face of least trimmed squares (FAST-LTS). The object holds
// the library settings by value, with the seed already resolved (None selects
// the estimator's default seed), never changes, and may be shared between
// threads; fit() returns an LtsFit.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "morlith/regression/lts.hpp"

namespace sarvek_py::regression {

struct LtsValue {
  static constexpr std::string_view class_name = "Lts";
  morlith::regression::Lts settings;
};

// The class, for module.cpp's registration list.
binding::PyRef lts_class(PyObject* module);

}  // namespace sarvek_py::regression
