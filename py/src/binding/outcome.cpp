#include "binding/outcome.hpp"

#include "error.hpp"

namespace sarvek_py::binding {

void Failure::restore() const {
  if (const auto* error = std::get_if<morlith_core::RobustError>(&state_)) to_py_err(*error).restore();
  // `raised`: the exception is already set.
}

}  // namespace sarvek_py::binding
