// The single definition of NumPy's API table pointer.
#define SARVEK_DEFINE_NUMPY_API
#include "binding/numpy.hpp"

namespace sarvek_py::binding {

bool ensure_numpy() {
  // Every call holds the interpreter lock, so a plain test is enough; a second
  // import of the table would store the same pointer anyway.
  if (PyArray_API != nullptr) return true;
  return _import_array() >= 0;
}

}  // namespace sarvek_py::binding
