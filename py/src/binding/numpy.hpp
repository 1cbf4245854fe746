#pragma once
// NumPy's C API for this module. Every file that touches arrays includes this
// header and nothing else of NumPy's; the API table symbol is defined once, in
// numpy.cpp (which defines SARVEK_DEFINE_NUMPY_API before including it).
//
// NumPy 2 headers compile under Py_LIMITED_API; we target the C API of NumPy
// 1.21 so that the one binary also runs against the older NumPy releases that
// our dependency range allows.
//
// The table is fetched lazily by ensure_numpy() on the first array that passes
// through the module (an argument or a result), never at import.

#include "binding/python.hpp"

#define NPY_NO_DEPRECATED_API NPY_1_21_API_VERSION
#define NPY_TARGET_VERSION NPY_1_21_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL sarvek_py_ARRAY_API
#ifndef SARVEK_DEFINE_NUMPY_API
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace sarvek_py::binding {

// Fetches NumPy's API table if this is the first use. Returns false with the
// Python exception of the failed import set.
[[nodiscard]] bool ensure_numpy();

}  // namespace sarvek_py::binding
