#pragma once
// The internal-error exception: how a broken invariant (a bug in this library,
// never a property of the user's data) reaches Python.
//
// The class, "sarvek_py.InternalError", derives directly from BaseException so
// that `except Exception` does not swallow it. It is created at the first fatal
// failure, kept for the life of the process, and is not a member of the
// module. Every raise also writes a report to standard error (sys.stderr).

#include <string_view>

#include "binding/python.hpp"

namespace sarvek_py::binding {

// The text carried by a failure that has none of its own.
inline constexpr std::string_view kNoFailureText = "internal failure without a description";

// Reports `message` on standard error and sets the internal-error exception
// with `message` (or kNoFailureText when empty) as its one argument.
void raise_internal_error(std::string_view message);

// The class, created on first use; null with an exception set if the
// interpreter refuses to create it.
PyObject* internal_error_type();

}  // namespace sarvek_py::binding
