#pragma once
// Tyler: the Python face of Tyler's shape estimator. The object keeps its
// keyword arguments as given (location, tol, max_iter), never changes, and may
// be shared between threads; every check of them belongs to the library's fit,
// so a location of the wrong length is reported when it meets the data.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "binding/classes.hpp"
#include "binding/ref.hpp"

namespace sarvek_py::multivariate {

struct TylerValue {
  static constexpr std::string_view class_name = "Tyler";
  std::optional<std::vector<double>> location;  // absent: the coordinatewise median
  double tol;
  std::uint64_t max_iter;
};

// The class, for module.cpp's registration list.
binding::PyRef tyler_class(PyObject* module);

}  // namespace sarvek_py::multivariate
