#include "binding/outcome.hpp"

#include "error.hpp"

namespace sarvek_py::binding {

void Failure::restore() const {
  const auto* error = std::get_if<morlith_core::RobustError>(&state_);
  if (error == nullptr) return;  // `raised`: the exception is already set
  if (error->kind() == morlith_core::ErrorKind::Interrupted) {
    // The signal handler that asked to stop has set its exception already.
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return;
  }
  to_py_err(*error).restore();
}

}  // namespace sarvek_py::binding
